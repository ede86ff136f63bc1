#pragma once
// Ethernet and Wi-Fi: device-control module "Ethernet/WiFi".

#include "dc/Dc.h"

class eithernet_wifiDevDc : public Dc {
public:
    eithernet_wifiDevDc();

    void allowAll() override;
    void blockAll() override;
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;
};
