#include "dc/network_shareDevDc.h"

#include "log.h"
#include "notifier.h"

network_shareDevDc::network_shareDevDc() : Dc("NetworkShare") {}

void network_shareDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void network_shareDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

// Nothing to enforce for this family.
void network_shareDevDc::applyPolicy() { std::lock_guard lock(moduleMutex_); }

void network_shareDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    std::string failure;
    if (!readGlobalAction(document, "network_share", failure)) {
        LOG_ERROR(LOGGER_DC, "network_share Exception: [{}]", failure);
        notifier::notifyToSentry(failure);
    }
}

void network_shareDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "network_share Global action: [{}]", actionName(getGlobalAction())); }
