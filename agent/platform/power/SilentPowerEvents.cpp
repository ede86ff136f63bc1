/*
 * Accepts every registration with a fixed non-zero connection, as 0 would mean failure, and drops
 * the queue and callback, so no notice can follow.
 */
#include "platform/power/PowerEvents.h"

namespace platform {

namespace {
constexpr io_connect_t kRootPowerDomain = 1;
}  // namespace

io_connect_t SilentPowerEvents::registerForSystemPower(SerialQueue&, Callback) { return kRootPowerDomain; }

void SilentPowerEvents::deregisterForSystemPower(io_connect_t) {}

void SilentPowerEvents::allowPowerChange(io_connect_t, std::intptr_t) {}

PowerEvents& systemPowerEvents() {
    static SilentPowerEvents instance;
    return instance;
}

}  // namespace platform
