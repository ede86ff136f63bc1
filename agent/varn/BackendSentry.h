#pragma once
// Start-up of error reporting (`initializeBackendSentry`, declared in ErrorReporting.h) and what
// it draws on from elsewhere.

#include <cstdarg>
#include <functional>
#include <string>

#include "varn/ReportingClient.h"

namespace varn {

// Replaces where start-up reads the hardware id for the `hardware_id` tag (tests); empty restores
// the machine's own (`HwInfo`).
void setHardwareIdProvider(std::function<std::string()> provider);

// The address error reports go to: the environment variable ZEPH_SENTRY_DSN when set (also when
// empty), else the build setting of the same name; empty means reporting stays off.
std::string configuredDsn();

// The client's own diagnostics, written to the general log as "Sentry[native]: <text>" (cut at
// 1023 bytes); error and fatal at error level, the rest at info.
void forwardNativeDiagnostic(Level level, const char* message, va_list args, void* userdata);

}  // namespace varn
