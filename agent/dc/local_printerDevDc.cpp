/*
 * Keeps the printer family's global action, read from the policy's local_printer entry, and
 * answers questions about it. Reading the policy can lead to a block notice; allowAll and blockAll
 * take the module lock and touch no printer.
 */
#include "dc/local_printerDevDc.h"

#include "dc/BlockNotice.h"
#include "dc/DeviceRuleEvaluator.h"
#include "log.h"

local_printerDevDc::local_printerDevDc() : Dc("Printer") {}

void local_printerDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void local_printerDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void local_printerDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    // The notice is considered only when readGlobalAction returns true; showNotification then
    // passes on the previous and the current action.
    if (readGlobalAction(document, "local_printer", "Local_printer")) showNotification();
}

void local_printerDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "local_printer Global action: [{}]", actionName(getGlobalAction())); }

void local_printerDevDc::showNotification() {
    showBlockNotice(lastAction, getGlobalAction(),
                    {notification::NotificationType::PrinterBlocked, "local_printer", "Notification sent: local_printer Device has been blocked", ""});
}

ACTION_WITH_OTHER_INFO local_printerDevDc::getActionTypeForlocal_printer() {
    // Just the action is set here; the other fields keep their defaults.
    ACTION_WITH_OTHER_INFO verdict;
    verdict.action = static_cast<ACTION_TO_APPLY>(getGlobalAction());
    return verdict;
}

// Unlike getActionTypeForlocal_printer, this consults the rules in the document, though without a
// device record.
ACTION_WITH_OTHER_INFO local_printerDevDc::evaluateActionForlocal_printer(const nlohmann::json& document) {
    std::string ignored;
    return qorv::dc_evaluator::getActionForPrinter(document, nullptr, getDcPolicyId(),
                                                   static_cast<ACTION_TO_APPLY>(getGlobalAction()), ignored);
}
