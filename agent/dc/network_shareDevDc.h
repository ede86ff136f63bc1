#pragma once
// Network shares: device-control module "NetworkShare".

#include "dc/Dc.h"

class network_shareDevDc : public Dc {
public:
    network_shareDevDc();

    void allowAll() override;
    void blockAll() override;
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;
};
