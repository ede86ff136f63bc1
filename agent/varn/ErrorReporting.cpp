/*
 * Thin wrappers that give daemon messages a level and one shared logger name before handing them
 * to the reporting client.
 */
#include "varn/ErrorReporting.h"

#include "varn/ReportingClient.h"

namespace varn {
namespace {

constexpr const char* kLoggerName = "backend";

}  // namespace

void sentryError(const std::string& text) { captureMessage(Level::Error, kLoggerName, text); }

void sentryWarn(const std::string& text) { captureMessage(Level::Warning, kLoggerName, text); }

void sentryInfo(const std::string& text) { captureMessage(Level::Info, kLoggerName, text); }

void sentryRequestResult(const std::string& operation, int httpStatus, const std::string& errorCode) {
    sentryInfo("[request][backend] " + operation + " http_status=" + std::to_string(httpStatus) +
               " error_code=" + errorCode);
}

void sentrySetOrgId(const std::string& orgId) {
    // An empty id leaves an org_id tag set earlier in place rather than blanking it.
    if (orgId.empty()) return;
    setTag("org_id", orgId);
}

// Negative limits count as zero, which checks without waiting.
void sentryFlush(int milliseconds) { flush(std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds)); }

}  // namespace varn
