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
};
