#include "dc/local_printerDevDc.h"

#include "log.h"

local_printerDevDc::local_printerDevDc() : Dc("Printer") {}

void local_printerDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void local_printerDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void local_printerDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    readGlobalAction(document, "local_printer", "Local_printer");
}

void local_printerDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "local_printer Global action: [{}]", actionName(getGlobalAction())); }
