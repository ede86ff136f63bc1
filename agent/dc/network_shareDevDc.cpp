/*
 * Keeps the network share family's global action, read from the policy's network_share entry, and
 * passes it to the rule evaluator when a verdict is asked for. Allowing, blocking and applying
 * take the module lock and change nothing, so the visible effect of a policy read here is the
 * block notice.
 */
#include "dc/network_shareDevDc.h"

#include "dc/BlockNotice.h"
#include "dc/DeviceRuleEvaluator.h"
#include "log.h"

network_shareDevDc::network_shareDevDc() : Dc("NetworkShare") {}

void network_shareDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void network_shareDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

// Nothing to enforce for this family.
void network_shareDevDc::applyPolicy() { std::lock_guard lock(moduleMutex_); }

void network_shareDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    // A false result from readGlobalAction skips the notice step altogether.
    if (readGlobalAction(document, "network_share", "network_share")) showNotification();
}

void network_shareDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "network_share Global action: [{}]", actionName(getGlobalAction())); }

void network_shareDevDc::showNotification() {
    showBlockNotice(lastAction, getGlobalAction(),
                    {notification::NotificationType::NetworkShareBlocked, "network_share", "Notification sent: network_share Device has been blocked", ""});
}

// The evaluator gets no device record, so nothing about a particular share enters the call.
ACTION_WITH_OTHER_INFO network_shareDevDc::evaluateActionFornetwork_share(const nlohmann::json& document) {
    std::string ignored;
    return qorv::dc_evaluator::getActionForNetworkShare(document, nullptr, getDcPolicyId(),
                                                        static_cast<ACTION_TO_APPLY>(getGlobalAction()), ignored);
}
