/*
 * Turns the exit of a watched, authorised process into a delayed launchctl call that opens its
 * bundle again. onExit filters the exit on the caller's thread and hands relaunch to the utility
 * queue; relaunch works only on what was captured for it. Power notices arrive on the watchdog's
 * own serial queue and set or clear shuttingDown_, the atomic flag onExit looks at first. The free
 * functions at the end forward to one process-wide instance.
 */
#include "selfProtection/VarnWatchdog.h"

#include <string>
#include <vector>

#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/apps/ProcTable.h"
#include "platform/dispatch/UtilityTasks.h"
#include "platform/command/ToolPaths.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/TrayAppProcesses.h"

namespace VarnWatchdog {

const std::unordered_map<std::string, std::string>& watched() {
    static const std::unordered_map<std::string, std::string> table{
        {"com.varn.security", std::string(zeph::paths::kTrayAppBundle)},
    };
    return table;
}

namespace {

// On the utility queue; it touches nothing of the watchdog.
void relaunch(platform::ProcessSpawner& spawner, platform::TaskQueue& utility, const std::string& bundlePath, uid_t uid,
              const std::optional<std::string>& appExecutable) {
    // Looked up after the delay, not at the exit, since the app may have come back in the
    // meantime.
    if (appExecutable && !platform::processesRunning(*appExecutable).empty()) {
        LOG_INFO(LOGGER_SP, "Watchdog: {} is running in this root again; not relaunched", bundlePath);
        return;
    }
    // asuser runs `open` in the bootstrap context of that user, where the app belongs. For uid 501
    // the command is: launchctl asuser 501 open <bundle>. The first element is the program's own
    // name, as argv requires.
    const std::vector<std::string> argv{platform::tools::kLaunchctl, "asuser", std::to_string(uid),
                                        platform::tools::kOpen, bundlePath};
    const platform::SpawnResult helper = spawner.spawn(platform::tools::kLaunchctl, argv);
    if (helper.error != 0) {
        LOG_ERROR(LOGGER_SP, "Watchdog: posix_spawn(launchctl asuser open {}) failed rc={}", bundlePath, helper.error);
        return;
    }
    LOG_INFO(LOGGER_SP, "Watchdog: relaunching {} as uid={} (helper pid={})", bundlePath, uid, helper.pid);
    // The helper is a child of the daemon and stays a zombie until it is waited for. Waiting is a
    // separate task, so relaunch itself returns at once.
    utility.async([&spawner, pid = helper.pid] { spawner.wait(pid); });
}

}  // namespace

Watchdog::Watchdog(Dependencies dependencies) : dependencies_(dependencies) {}

Watchdog::~Watchdog() {
    // 0 means there is no registration to end: none was made, or it failed.
    const io_connect_t rootPort = rootPort_.load();
    if (rootPort != 0) dependencies_.power.deregisterForSystemPower(rootPort);
}

void Watchdog::start() {
    // Registering on the serial power queue means rootPort_ is stored before the first notice can
    // run there and answer with it.
    powerQueue_.async([this] {
        const io_connect_t rootPort = dependencies_.power.registerForSystemPower(
            powerQueue_, [this](natural_t messageType, std::intptr_t messageArgument) {
                powerCallback(messageType, messageArgument);
            });
        rootPort_.store(rootPort);
        if (rootPort != 0) {
            LOG_INFO(LOGGER_SP, "Watchdog: started, monitoring {} bundles", watched().size());
        } else {
            // Never suspended then; exits are still handled.
            LOG_ERROR(LOGGER_SP, "Watchdog: IORegisterForSystemPower failed");
        }
    });
}

// Sleep and power-off notices are answered with the argument they came with, which tells the
// system which notice is meant; the power-on notice needs no answer.
void Watchdog::powerCallback(natural_t messageType, std::intptr_t messageArgument) {
    switch (messageType) {
        // Still a question that another process may refuse, so relaunches are not suspended yet.
        case kIOMessageCanSystemPowerOff:
        case kIOMessageCanSystemSleep:
            // Never vetoed.
            dependencies_.power.allowPowerChange(rootPort_.load(), messageArgument);
            break;
        case kIOMessageSystemWillPowerOff:
        case kIOMessageSystemWillSleep:
        case kIOMessageSystemWillRestart:
            // Set before the answer below: once the change is allowed, processes may begin to
            // exit, and those exits must already be ignored.
            shuttingDown_.store(true, std::memory_order_release);
            LOG_INFO(LOGGER_SP, "Watchdog: system going down (msg=0x{:x}); suspending relaunches", messageType);
            dependencies_.power.allowPowerChange(rootPort_.load(), messageArgument);
            break;
        case kIOMessageSystemHasPoweredOn:
            shuttingDown_.store(false, std::memory_order_release);
            LOG_INFO(LOGGER_SP, "Watchdog: system has powered on; relaunches re-enabled");
            break;
        default:
            break;
    }
}

// The order of the checks matters: those before budget_.consume cost no restart slot, so exits
// during shutdown, with protection off or of unwatched processes leave the budget whole.
void Watchdog::onExit(const ProcessKey& process, const std::string& signingId, uid_t uid) {
    if (shuttingDown_.load(std::memory_order_acquire)) return;
    if (!dependencies_.protection.isProtectionEnabled()) return;
    const auto entry = watched().find(signingId);
    if (entry == watched().end()) return;
    // A stranger that only claims a watched identifier must not spend the budget.
    if (!dependencies_.protection.isAuthorizedProcess(process)) {
        LOG_WARN(LOGGER_SP, "Watchdog: exit of pid={} claiming {} is not an authorised agent process; ignored",
                 process.pid, signingId);
        return;
    }
    // Counted per identifier on the steady clock, so setting the wall clock does not move the
    // window. Five exits within a minute are each granted; a sixth is refused.
    if (!budget_.consume(signingId, dependencies_.clock.steadyNow())) {
        LOG_ERROR(LOGGER_SP, "Watchdog: restart budget exhausted for {}; suspect crash loop, not relaunching", signingId);
        return;
    }
    // No user session to open the app in; the slot stays used.
    if (uid == 0) return;
    // Captures no `this`: the task may run after the watchdog is gone. The bundle path, uid and
    // executable are copied, while the spawner and the queue are references that must still be
    // valid then.
    dependencies_.utility.after(kRelaunchDelay, [&spawner = dependencies_.spawner, &utility = dependencies_.utility,
                                                 bundlePath = entry->second, uid,
                                                 appExecutable = dependencies_.appExecutable] {
        relaunch(spawner, utility, bundlePath, uid, appExecutable);
    });
}

namespace {

Watchdog& daemonWatchdog() {
    // Built before the queue, so it outlives the queue's tasks at exit.
    platform::ProcessSpawner& spawner = platform::processSpawner();
    static platform::UtilityTasks utility("com.varn.zephsecurity.watchdog.relaunch");
    // Declared after the queue it refers to, so it is destroyed before it.
    static Watchdog instance({ProtectionStateManager::getInstance(), platform::systemPowerEvents(), spawner, utility,
                              platform::systemClock(), trayapp::executableOfThisRoot()});
    return instance;
}

}  // namespace

// Whichever of start and onExit is called first builds the watchdog, but only start registers for
// power notices.
void start() { daemonWatchdog().start(); }

void onExit(const ProcessKey& process, const std::string& signingId, unsigned uid) {
    daemonWatchdog().onExit(process, signingId, uid);
}

}  // namespace VarnWatchdog
