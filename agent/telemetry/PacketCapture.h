#pragma once
// The one-second packet capture behind the telemetry bandwidth figure, as a small seam: the
// daemon's is libpcap (PcapCapture), tests use FakePacketCapture.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace telemetry {

// One open live capture, read without blocking past the time asked for.
class CaptureHandle {
public:
    virtual ~CaptureHandle() = default;
    // Waits at most `limit` for one packet: its length on the wire, or nothing when none came.
    virtual std::optional<std::uint32_t> nextPacket(std::chrono::milliseconds limit) = 0;
};

class PacketCapture {
public:
    virtual ~PacketCapture() = default;
    // The first capture device; nothing with the library's text in `error` (also when the list
    // is empty).
    virtual std::optional<std::string> firstDevice(std::string& error) = 0;
    // Opens the device for live capture: 1024-byte snapshots, promiscuous; nullptr with `error`.
    virtual std::unique_ptr<CaptureHandle> open(const std::string& device, std::string& error) = 0;
};

// The process-wide libpcap capture.
PacketCapture& pcapCapture();

}  // namespace telemetry
