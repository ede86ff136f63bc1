#pragma once
// The stored text of an event written straight from the record, without building a JSON
// document first: the spool writes one per event on the collector's thread. The text is byte for
// byte what `storedText(eventToJson(event))` gives (keys in byte order, compact, invalid UTF-8
// as U+FFFD); the document form stays for callers that want the object.

#include <string>

#include "proto/EdrEvent.h"

namespace Edr {

// Appends the event's stored text to `out`.
void appendEventText(std::string& out, const Event& event);
std::string eventText(const Event& event);

}  // namespace Edr
