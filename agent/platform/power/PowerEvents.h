#pragma once
// System power notices, as IOKit power management delivers them: a registration for the root
// power domain whose notices arrive on a serial queue, and the acknowledgement that lets a sleep
// or power-off go ahead. Message values are the platform's.

#include <cstdint>
#include <functional>

#include "platform/dispatch/SerialQueue.h"

using io_connect_t = std::uint32_t;
using natural_t = std::uint32_t;

inline constexpr natural_t kIOMessageCanSystemPowerOff = 0xE0000240;
inline constexpr natural_t kIOMessageSystemWillPowerOff = 0xE0000250;
inline constexpr natural_t kIOMessageCanSystemSleep = 0xE0000270;
inline constexpr natural_t kIOMessageSystemWillSleep = 0xE0000280;
inline constexpr natural_t kIOMessageSystemHasPoweredOn = 0xE0000300;
inline constexpr natural_t kIOMessageSystemWillRestart = 0xE0000310;

namespace platform {

class PowerEvents {
public:
    // Receives the message type and the argument to hand back to `allowPowerChange`.
    using Callback = std::function<void(natural_t messageType, std::intptr_t messageArgument)>;

    virtual ~PowerEvents() = default;

    // IORegisterForSystemPower with its notification port set to `queue`: every notice reaches
    // `callback` on that queue, which must outlive the registration. Returns the root power-domain
    // connection, 0 when the registration failed.
    virtual io_connect_t registerForSystemPower(SerialQueue& queue, Callback callback) = 0;

    // IODeregisterForSystemPower: no notice reaches the callback once this returns.
    virtual void deregisterForSystemPower(io_connect_t rootPort) = 0;

    // IOAllowPowerChange: lets the change the notice `messageArgument` announced go ahead.
    virtual void allowPowerChange(io_connect_t rootPort, std::intptr_t messageArgument) = 0;
};

// This machine's: the daemon here gets no system power notices, so the registration succeeds
// and nothing is ever delivered.
class SilentPowerEvents final : public PowerEvents {
public:
    io_connect_t registerForSystemPower(SerialQueue& queue, Callback callback) override;
    void deregisterForSystemPower(io_connect_t rootPort) override;
    void allowPowerChange(io_connect_t rootPort, std::intptr_t messageArgument) override;
};

// The daemon's instance.
PowerEvents& systemPowerEvents();

}  // namespace platform
