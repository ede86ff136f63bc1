#pragma once
// The host's load and inventory as one JSON object: CPU load since boot, inbound traffic during
// a one-second capture, memory, space per fixed whole disk, and one network interface's name and
// hardware address. Every figure is a string "<number with six decimals> <unit>". A measurement
// that fails leaves its keys out; a snapshot where all fail is null. Each snapshot blocks its
// caller for about one second (the capture); one instance per caller and thread.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/Clock.h"
#include "telemetry/PacketCapture.h"

namespace telemetry {

// A link-level entry of the interface list with a six-byte hardware address.
struct LinkEntry {
    std::string name;
    std::array<std::uint8_t, 6> address{};
};
using LinkEntries = std::vector<LinkEntry>;

// The system's list, in its order; nothing when it cannot be read.
std::optional<LinkEntries> systemLinkEntries();

// Where the measurements read from; tests point them at fixtures.
struct TelemetrySources {
    std::string procRoot = "/proc";          // stat, meminfo
    std::string sysBlockRoot = "/sys/block";  // whole disks
    std::string mountTable = "/proc/self/mounts";
    PacketCapture* capture = nullptr;         // null: libpcap
    platform::Clock* clock = nullptr;         // null: the system clock
    std::function<std::optional<LinkEntries>()> linkEntries;  // empty: systemLinkEntries
};

}  // namespace telemetry

class TelemetryInfo {
public:
    TelemetryInfo();
    explicit TelemetryInfo(telemetry::TelemetrySources sources);

    // A fresh snapshot; the previous one is dropped first.
    nlohmann::json getTelemetryJson();

    // Each adds its keys to `telemetryJson`: 0 done, -1 failed (RAMUsage always 0).
    int updateBandWidthCpu();
    int RAMUsage();
    int HDDUsage();
    int networkInfo2();

    nlohmann::json telemetryJson;

private:
    telemetry::TelemetrySources sources_;
};
