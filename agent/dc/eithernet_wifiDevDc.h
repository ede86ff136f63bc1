#pragma once
// Ethernet and Wi-Fi: device-control module "Ethernet/WiFi". A block takes the interface behind
// the "Wi-Fi" hardware port down at every sweep; nothing brings it back up.

#include "dc/Dc.h"
#include "platform/net/NetworkInterfaceSource.h"

class eithernet_wifiDevDc : public Dc {
public:
    explicit eithernet_wifiDevDc(platform::NetworkInterfaceSource& interfaces = platform::systemNetworkInterfaces());

    void allowAll() override;
    void blockAll() override;
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;

    // The rule evaluator's verdict for Wi-Fi under the policy in force; nothing in the daemon asks.
    ACTION_WITH_OTHER_INFO evaluateActionForeithernet_wifi(const nlohmann::json& document);

private:
    platform::NetworkInterfaceSource& interfaces_;
};
