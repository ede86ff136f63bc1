#pragma once
// Error reporting of the daemon: message events with a level and the logger name "backend",
// scope tags, and a bounded flush. Every call is safe from any thread and does nothing while
// reporting is off (no DSN, or start-up found something missing).

#include <chrono>
#include <memory>
#include <string>

namespace varn {

void sentryError(const std::string& text);
void sentryWarn(const std::string& text);
void sentryInfo(const std::string& text);
void sentryRequestResult(const std::string& operation, int httpStatus, const std::string& errorCode);
void sentrySetOrgId(const std::string& orgId);
void sentryFlush(int milliseconds);

}  // namespace varn

// Starts error reporting from serverConfig.json and the build's DSN; never stops start-up.
void initializeBackendSentry();
