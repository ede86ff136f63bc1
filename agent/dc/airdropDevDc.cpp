/*
 * Reads the AirDrop module's global action from the policy's bluetooth entry and hands it to the
 * Bluetooth rule evaluator when a verdict is asked for; allowing, blocking and applying take the
 * module lock and change nothing.
 */
#include "dc/airdropDevDc.h"

#include "dc/DeviceRuleEvaluator.h"
#include "log.h"

airdropDevDc::airdropDevDc() : Dc("AirDrop") {}

void airdropDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void airdropDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

// Nothing to enforce for this family.
void airdropDevDc::applyPolicy() { std::lock_guard lock(moduleMutex_); }

void airdropDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    readGlobalAction(document, "bluetooth", "AirDrop");
}

void airdropDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "AirDrop Global action: [{}]", actionName(getGlobalAction())); }

// Passes no device record, and the text given as the last argument is dropped on return.
ACTION_WITH_OTHER_INFO airdropDevDc::evaluateActionForairdrop(const nlohmann::json& document) {
    std::string ignored;
    return qorv::dc_evaluator::getActionForBluetooth(document, nullptr, getDcPolicyId(),
                                                     static_cast<ACTION_TO_APPLY>(getGlobalAction()), ignored);
}
