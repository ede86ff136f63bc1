#pragma once
// Local printers: device-control module "Printer".

#include "dc/Dc.h"

class local_printerDevDc : public Dc {
public:
    local_printerDevDc();

    void allowAll() override;
    void blockAll() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;

    // The notice when the family turns to block (see BlockNotice.h).
    void showNotification();

    // The global action alone, with no rule named; nothing in the daemon asks.
    ACTION_WITH_OTHER_INFO getActionTypeForlocal_printer();
    // The rule evaluator's verdict for a printer under the policy in force; nothing in the
    // daemon asks.
    ACTION_WITH_OTHER_INFO evaluateActionForlocal_printer(const nlohmann::json& document);

private:
    ACTION_TO_APPLY lastAction = ACTION_ALLOW;  // the global action at the previous policy read
};
