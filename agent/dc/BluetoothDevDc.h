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
};
