#include "dc/airdropDevDc.h"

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
