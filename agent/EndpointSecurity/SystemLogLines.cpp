#include "EndpointSecurity/SystemLogLines.h"

#include "platform/oslog/NSLog.h"

unsigned g_log_indent = 0;

void logDetailLine(std::string_view text) {
    NSLog("%*s\"%.*s\"", static_cast<int>(g_log_indent), "", static_cast<int>(text.size()), text.data());
}

void logErrorLine(std::string_view text) { NSLog("ERROR: \"%.*s\"", static_cast<int>(text.size()), text.data()); }

void logImportantLine(std::string_view text) {
    NSLog("*** \"%.*s\" ***", static_cast<int>(text.size()), text.data());
}
