#include "platform/oslog/NSLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/oslog/OsLog.h"

void NSLog(const char* format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);

    static const os_log_t handle = os_log_create("VarnSecure", "NSLog");
    // Formatted here, so the OS log sees the text as one argument and never re-reads a '%' in it.
    os_log_with_type(handle, OS_LOG_TYPE_DEFAULT, "%{public}s", text.c_str());
}
