#pragma once
// Why and where a file waits for classification, and the queue rank each reason gets.

#include <cstdint>
#include <string>

enum ScanType : std::int32_t {
    SCAN_STOP = 0,         // stop marker (empty path)
    SCAN_INITIAL_WALK = 1,
    SCAN_WALK_END = 2,     // end-of-walk marker (empty path)
    SCAN_CHANGED = 3,      // renamed, or written and closed
    SCAN_OPENED_UNKNOWN = 4,
};

struct Item {
    std::string path;
    ScanType type = SCAN_STOP;
    // The walk an end-of-walk marker belongs to; a marker of an older walk means nothing once a
    // newer walk has started.
    std::uint64_t walkGeneration = 0;
    // How often the file changed while it was being read for this request.
    std::uint32_t rereads = 0;
};

namespace scanPriority {
inline constexpr int kStopMarker = 10;
inline constexpr int kWalkEndMarker = 1;

// The rank of a path queued through scanFile: {0: 0, 1: 2, 3: 3, 4: 4}.
constexpr int forType(ScanType type) {
    switch (type) {
        case SCAN_INITIAL_WALK: return 2;
        case SCAN_CHANGED: return 3;
        case SCAN_OPENED_UNKNOWN: return 4;
        default: return 0;
    }
}
}  // namespace scanPriority
