#include "dc/local_printerDevDc.h"

#include "log.h"
#include "notifier.h"

local_printerDevDc::local_printerDevDc() : Dc("Printer") {}

void local_printerDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void local_printerDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void local_printerDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    std::string failure;
    if (!readGlobalAction(document, "local_printer", failure)) {
        LOG_ERROR(LOGGER_DC, "Local_printer Exception: [{}]", failure);
        notifier::notifyToSentry(failure);
    }
}

void local_printerDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "local_printer Global action: [{}]", actionName(getGlobalAction())); }
