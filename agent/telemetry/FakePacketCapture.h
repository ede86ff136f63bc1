#pragma once
// A scripted capture for tests: no device, a device that does not open, or a device whose
// packets (wire lengths) come one per read; once they are used up the line is silent and each
// read moves the fake clock by the whole time it was given.

#include <deque>
#include <utility>

#include "platform/clock/FakeClock.h"
#include "telemetry/PacketCapture.h"

namespace telemetry {

class FakePacketCapture final : public PacketCapture {
public:
    enum class Device { None, Unopenable, Open };

    FakePacketCapture(Device device, platform::FakeClock& clock, std::deque<std::uint32_t> packets = {})
        : device_(device), clock_(clock), packets_(std::move(packets)) {}

    std::optional<std::string> firstDevice(std::string& error) override {
        if (device_ == Device::None) {
            error = "no capture device";
            return std::nullopt;
        }
        return "fake0";
    }

    std::unique_ptr<CaptureHandle> open(const std::string&, std::string& error) override {
        if (device_ == Device::Unopenable) {
            error = "permission denied";
            return nullptr;
        }
        return std::make_unique<Handle>(*this);
    }

    int reads = 0;

private:
    class Handle final : public CaptureHandle {
    public:
        explicit Handle(FakePacketCapture& owner) : owner_(owner) {}
        std::optional<std::uint32_t> nextPacket(std::chrono::milliseconds limit) override {
            ++owner_.reads;
            if (owner_.packets_.empty()) {
                owner_.clock_.advance(limit);
                return std::nullopt;
            }
            const std::uint32_t length = owner_.packets_.front();
            owner_.packets_.pop_front();
            owner_.clock_.advance(std::chrono::milliseconds(100));
            return length;
        }

    private:
        FakePacketCapture& owner_;
    };

    Device device_;
    platform::FakeClock& clock_;
    std::deque<std::uint32_t> packets_;
};

}  // namespace telemetry
