#pragma once
// How deep the free-form JSON values of a record (the header's telemetry snapshot, a log line's
// facts) may nest: deep enough for any real snapshot, shallow enough that dumping or copying
// the value cannot exhaust the stack.

#include <cstddef>

namespace Edr {

inline constexpr std::size_t kEmbeddedJsonMaxDepth = 256;

// A spool row wraps such a value in at most three objects of its own (directive, event, header),
// so a record that came in at the cap still reads back.
inline constexpr std::size_t kSpoolRowMaxDepth = kEmbeddedJsonMaxDepth + 3;

}  // namespace Edr
