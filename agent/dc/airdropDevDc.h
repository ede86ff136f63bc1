#pragma once
// AirDrop file opens; ruled by the Bluetooth entry of the policy: device-control module "AirDrop".

#include "dc/Dc.h"

class airdropDevDc : public Dc {
public:
    airdropDevDc();

    void allowAll() override;
    void blockAll() override;
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;

    // Whether AirDrop may open a file: the Bluetooth rules with this module's own global action;
    // logs nothing.
    ACTION_WITH_OTHER_INFO evaluateActionForairdrop(const nlohmann::json& document);
};
