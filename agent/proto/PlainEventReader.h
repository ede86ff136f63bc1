#pragma once
// A spool row read straight from its text, for rows in the plain form the spool writes for the
// most frequent events (processes, connections, log lines): one compact object, every expected
// key exactly once, texts of printable ASCII without escapes, whole numbers. Any other row gives
// nothing and is read through a JSON document instead; a row this reader accepts gives the same
// record that way.

#include <optional>
#include <string_view>

#include "proto/EdrEvent.h"

namespace Edr {

std::optional<Event> readPlainEvent(std::string_view text);

}  // namespace Edr
