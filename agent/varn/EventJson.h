#pragma once
// The JSON text of one event as the HTTP sender posts it:
// {"event_id","timestamp" (UTC, ISO 8601 with milliseconds),"platform":"native","level","logger",
//  "message":{"formatted"},"release","environment","tags":{...}}; release and environment are
// left out when empty, and so are "fingerprint", "contexts":{"details"}, "user" and
// "exception":{"values":[{"type","value","stacktrace":{"frames":[{"function"}]}}]} (frames
// outermost first, as the service expects). Invalid UTF-8 in any text is replaced, never
// thrown on.

#include <string>

#include "varn/ReportingClient.h"

namespace varn {

std::string eventToJson(const Event& event);

}  // namespace varn
