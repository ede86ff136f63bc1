#pragma once
// USB storage: device-control module "USB".

#include "dc/Dc.h"

class usbstgDevDc : public Dc {
public:
    usbstgDevDc();

    void allowAll() override;
    void blockAll() override;
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;

    // The notice when the family turns to block (see BlockNotice.h).
    void showNotification();

private:
    ACTION_TO_APPLY lastAction = ACTION_ALLOW;  // the global action at the previous policy read
};
