#include "dc/airdropDevDc.h"

#include "log.h"
#include "notifier.h"

airdropDevDc::airdropDevDc() : Dc("AirDrop") {}

void airdropDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void airdropDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

// Nothing to enforce for this family.
void airdropDevDc::applyPolicy() { std::lock_guard lock(moduleMutex_); }

void airdropDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    std::string failure;
    if (!readGlobalAction(document, "bluetooth", failure)) {
        LOG_ERROR(LOGGER_DC, "AirDrop Exception: [{}]", failure);
        notifier::notifyToSentry(failure);
    }
}

void airdropDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "AirDrop Global action: [{}]", actionName(getGlobalAction())); }
