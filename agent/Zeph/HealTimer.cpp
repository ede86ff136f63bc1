/*
 * Repairs owner and modes of the agent's paths from a repeating timer. startHealTimer builds a
 * queue and timer pair and parks it in one process-wide slot; each fire asks the protection switch
 * and hands the answer to healAgentPaths. The clock is held by reference, so it must outlive the
 * timer or stopHealTimer must run first.
 */
#include "Zeph/HealTimer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "paths/ZephPaths.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/SerialQueue.h"

namespace zeph {

void healAgentPaths(bool protectionEnabled) {
    for (const HealTarget& target : kHealTargets) {
        const std::string place = paths::resolve(target.path);
        // O_NONBLOCK: a FIFO planted here must not hang the queue.
        const int fd = ::open(place.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        (void)::fchown(fd, 0, 0);
        (void)::fchmod(fd, protectionEnabled ? target.modeWhileProtected : target.modeWhileUnprotected);
        ::close(fd);
    }
}

namespace {

struct RunningHealTimer {
    explicit RunningHealTimer(platform::Clock& clock) : timer(queue, clock) {}
    // Declared before the timer because members are built in this order and destroyed in reverse:
    // the timer needs a live queue at both ends.
    platform::SerialQueue queue{"com.varn.protection.heal"};
    platform::DispatchTimer timer;
};

std::unique_ptr<RunningHealTimer>& healTimerSlot() {
    static std::unique_ptr<RunningHealTimer> slot;
    return slot;
}

}  // namespace

void startHealTimer(std::function<bool()> isProtectionEnabled, platform::Clock& clock) {
    auto running = std::make_unique<RunningHealTimer>(clock);
    running->timer.setTimer(kHealPeriod, kHealPeriod, kHealLeeway);
    running->timer.setEventHandler([isProtectionEnabled = std::move(isProtectionEnabled)] {
        healAgentPaths(isProtectionEnabled());
    });
    running->timer.resume();
    // Replacing the slot's content destroys an earlier timer, here after the new one has been
    // resumed.
    healTimerSlot() = std::move(running);
}

void stopHealTimer() { healTimerSlot().reset(); }

}  // namespace zeph
