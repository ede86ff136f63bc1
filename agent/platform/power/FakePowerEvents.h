#pragma once
// Power notices a test injects: each is delivered on the registered queue, as the power manager
// would, and every acknowledgement is recorded. The registration can be made to fail.

#include <mutex>
#include <utility>
#include <vector>

#include "platform/power/PowerEvents.h"

namespace platform {

class FakePowerEvents final : public PowerEvents {
public:
    static constexpr io_connect_t kRootPort = 0x2a03;

    io_connect_t registerForSystemPower(SerialQueue& queue, Callback callback) override;
    void deregisterForSystemPower(io_connect_t rootPort) override;
    void allowPowerChange(io_connect_t rootPort, std::intptr_t messageArgument) override;

    // Later registrations return 0.
    void failRegistration();
    // True once a registration is in force.
    bool registered() const;

    // Delivers one notice on the registered queue and waits (at most 5 s) until the callback has
    // returned; false when no one is registered or the callback did not run in time.
    bool deliver(natural_t messageType, std::intptr_t messageArgument);

    // Every acknowledgement, in order: the connection and the notice's argument.
    std::vector<std::pair<io_connect_t, std::intptr_t>> allowed() const;

private:
    mutable std::mutex mutex_;
    bool failing_ = false;
    SerialQueue* queue_ = nullptr;
    Callback callback_;
    std::vector<std::pair<io_connect_t, std::intptr_t>> allowed_;
};

}  // namespace platform
