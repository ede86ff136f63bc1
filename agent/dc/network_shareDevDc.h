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

    // The notice when the family turns to block (see BlockNotice.h).
    void showNotification();

    // The rule evaluator's verdict for a share under the policy in force; nothing in the daemon
    // asks.
    ACTION_WITH_OTHER_INFO evaluateActionFornetwork_share(const nlohmann::json& document);

private:
    ACTION_TO_APPLY lastAction = ACTION_ALLOW;  // the global action at the previous policy read
};
