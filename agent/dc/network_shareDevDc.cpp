#include "dc/network_shareDevDc.h"

#include "log.h"

network_shareDevDc::network_shareDevDc() : Dc("NetworkShare") {}

void network_shareDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void network_shareDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

// Nothing to enforce for this family.
void network_shareDevDc::applyPolicy() { std::lock_guard lock(moduleMutex_); }

void network_shareDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    readGlobalAction(document, "network_share", "network_share");
}

void network_shareDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "network_share Global action: [{}]", actionName(getGlobalAction())); }
