#pragma once
// Bluetooth file exchange: device-control module "Bluetooth".

#include "dc/Dc.h"

class BluetoothDevDc : public Dc {
public:
    BluetoothDevDc();

    void allowAll() override;
    void blockAll() override;
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;

    // The notice when the family turns to block (see BlockNotice.h).
    void showNotification();

    // Whether Bluetooth File Exchange may start, under the policy in force; on the Endpoint
    // Security queue, with two trace lines.
    ACTION_WITH_OTHER_INFO evaluateActionForBluetooth(const nlohmann::json& document);

private:
    ACTION_TO_APPLY lastAction = ACTION_ALLOW;  // the global action at the previous policy read
};
