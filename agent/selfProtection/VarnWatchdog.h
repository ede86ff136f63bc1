#pragma once
// The exit-driven keeper of the tray app: when a watched agent process exits while protection is
// on, the app is opened again for the same user 250 ms later, through
// "launchctl asuser <uid> open <bundle>". It stays quiet while the machine goes to sleep, restarts
// or powers off, and gives up on a crash loop (five restarts per identifier within a minute).
//
// It has no thread of its own: exits come from the event router, power notices arrive on the
// serial queue "com.varn.zephsecurity.watchdog.iopm", and the relaunch and its reaper run on the
// global utility queue.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/clock/Clock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TaskQueue.h"
#include "platform/power/PowerEvents.h"
#include "platform/process/ProcessSpawner.h"
#include "selfProtection/ProcessKey.h"
#include "selfProtection/RestartBudget.h"

class ProtectionStateManager;

namespace VarnWatchdog {

inline constexpr std::chrono::milliseconds kRelaunchDelay{250};
inline constexpr std::size_t kRestartLimit = 5;
inline constexpr std::chrono::minutes kWindow{1};

// Signing identifier of a watched process -> the bundle to open when it exits.
const std::unordered_map<std::string, std::string>& watched();

struct Dependencies {
    ProtectionStateManager& protection;
    platform::PowerEvents& power;
    platform::ProcessSpawner& spawner;
    // The global utility queue: the delayed relaunch and its reaper. It and the spawner must
    // outlive every task the watchdog gives it.
    platform::TaskQueue& utility;
    platform::Clock& clock;  // the budget's time
    // Set under a relocated root: this root's app executable. A relaunch finds the app's processes
    // by it and opens nothing while one runs, as opening a running app on a Mac starts no second
    // copy. Empty: the relaunch always opens the bundle.
    std::optional<std::string> appExecutable = {};
};

class Watchdog {
public:
    explicit Watchdog(Dependencies dependencies);
    // Ends the power registration.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Registers for power notices on the power queue; once, at Endpoint Security set-up.
    void start();

    // An exit the router reports, asked before the router forgets the process's identity.
    void onExit(const ProcessKey& process, const std::string& signingId, uid_t uid);

private:
    void powerCallback(natural_t messageType, std::intptr_t messageArgument);

    Dependencies dependencies_;
    RestartBudget budget_{kRestartLimit, kWindow};
    std::atomic<bool> shuttingDown_{false};
    std::atomic<io_connect_t> rootPort_{0};
    // Declared last: it drains first, while everything its tasks use is still there.
    platform::SerialQueue powerQueue_{"com.varn.zephsecurity.watchdog.iopm"};
};

// The daemon's watchdog, on the process-wide protection state and the machine's services.
void start();
void onExit(const ProcessKey& process, const std::string& signingId, unsigned uid);

}  // namespace VarnWatchdog
