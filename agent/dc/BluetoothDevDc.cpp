/*
 * Enforces the policy for Bluetooth file exchange in two ways: a sweep that kills the running
 * program while the cached action is block, and a decision for a launch, asked of the rule
 * evaluator. A policy read refreshes the cached action, and the sweep, the notice and the launch
 * decision work from it. The shared policy id must be set before that read, since the action is
 * looked up under it.
 */
#include "dc/BluetoothDevDc.h"

#include <string>

#include "CommandRunner.h"
#include "dc/BlockNotice.h"
#include "dc/DeviceRuleEvaluator.h"
#include "log.h"
#include "notifier.h"

namespace {

// Run through the shell as written: the program name holds blanks.
constexpr const char* kKillFileExchange = "killall \"Bluetooth File Exchange\"";

}  // namespace

BluetoothDevDc::BluetoothDevDc() : Dc("Bluetooth") {}

// Has nothing to undo; taking the lock just waits for whoever holds the module at the moment.
void BluetoothDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void BluetoothDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

// Every blocking sweep kills again: the per-launch decision is what keeps it from coming back.
void BluetoothDevDc::applyPolicy() {
    if (getGlobalAction() != ACTION_BLOCK) return;
    std::string output;
    if (CommandRunner::runCommand(kKillFileExchange, {}, output)) {
        LOG_INFO(LOGGER_DC, "Bluetooth [{}]", "Attempting to kill Bluetooth processes...");
        return;
    }
    const std::string failure = "Failed to terminate one or more Bluetooth processes [" + std::to_string(__LINE__) + "]: ";
    LOG_ERROR(LOGGER_DC, "[{}]", failure);
    notifier::notifyToSentry(failure);
}

void BluetoothDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    // A read without an action leaves lastAction as it was, so block, no action, block gives one
    // notice, not two.
    if (readGlobalAction(document, "bluetooth", "Bluetooth")) showNotification();
}

void BluetoothDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "Bluetooth Global action: [{}]", actionName(getGlobalAction())); }

void BluetoothDevDc::showNotification() {
    showBlockNotice(lastAction, getGlobalAction(),
                    {notification::NotificationType::BluetoothBlocked, "Bluetooth", "Notification sent: Bluetooth Device has been blocked", ""});
}

ACTION_WITH_OTHER_INFO BluetoothDevDc::evaluateActionForBluetooth(const nlohmann::json& document) {
    // A copy, so a policy pass that replaces the shared id cannot change it during the evaluation.
    const std::string policyId = getDcPolicyId();
    const auto globalAction = static_cast<ACTION_TO_APPLY>(getGlobalAction());
    LOG_INFO(LOGGER_DC, "[POLICY-TRACE][ENFORCE-DC] evaluate: cached dcPolicyId=[{}] cached globalAction=[{}]", policyId,
             actionName(globalAction));
    std::string ignored;  // the schedule note; only the returned record counts
    ACTION_WITH_OTHER_INFO result = qorv::dc_evaluator::getActionForBluetooth(document, nullptr, policyId, globalAction, ignored);
    LOG_INFO(LOGGER_DC, "[POLICY-TRACE][ENFORCE-DC] evaluate result action=[{}] matchedRule=[{}]", actionName(result.action),
             result.matchedRule);
    return result;
}
