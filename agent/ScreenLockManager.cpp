#include "ScreenLockManager.h"

#include <limits>

#include "GlobalPolicyEvaluator.h"
#include "globalConfigs.h"
#include "log.h"
#include "platform/command/CommandExecutor.h"

namespace {

constexpr const char* kLockCommand = "pmset displaysleepnow";

}  // namespace

ScreenLockManager& ScreenLockManager::getInstance() {
    static platform::NeverIdleSource idle;
    static ScreenLockManager instance(
        ScreenLockParts{platform::systemClock(), idle, [] { return GlobalConfigs::getInstance()->getJsonConfig(); }});
    return instance;
}

ScreenLockManager::ScreenLockManager(ScreenLockParts parts) : parts_(std::move(parts)) {
    LOG_INFO(LOGGER, "[ScreenLock] ScreenLockManager constructed");
    applyPolicy();
}

ScreenLockManager::~ScreenLockManager() {
    // Also runs at exit, when a log call may throw; the threads are stopped whatever happens.
    try {
        LOG_INFO(LOGGER, "[ScreenLock] ScreenLockManager destructor: stopping inactivity lock, block period, auto lock");
        stopInactivityLock();
        stopBlockPeriod();
        stopAutoLock();
    } catch (...) {
        m_inactivityLockActive = false;
        m_blockPeriodActive = false;
        m_timerRunning = false;
    }
    // The jthread members request a stop and join if anything is still running.
}

void ScreenLockManager::applyPolicy() {
    int minutes = -1;
    std::string error;
    if (!qorv::g_evaluator::getScrIdleTime(parts_.policyDocument(), minutes, error)) {
        LOG_ERROR(LOGGER, "[Policy] Failed to get idle time: {}", error);
        stopInactivityLock();
    } else if (minutes <= 0) {
        stopInactivityLock();
    } else {
        startInactivityLock(minutes);
    }
}

void ScreenLockManager::startInactivityLock(int minutes) {
    stopInactivityLock();
    m_inactivityLockActive = true;
    const std::int64_t timeout = static_cast<std::int64_t>(minutes) * 60000;
    const std::uint64_t timeoutMs = timeout < 0 ? 0 : static_cast<std::uint64_t>(timeout);
    LOG_INFO(LOGGER, "[ScreenLock] startInactivityLock: timeoutMs={}", timeoutMs);
    m_inactivityThread = std::jthread([this, timeoutMs](std::stop_token stop) {
        try {
            watchInactivity(stop, timeoutMs);
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "[ScreenLock] inactivity thread ended: {}", e.what());
        } catch (...) {
            LOG_ERROR(LOGGER, "[ScreenLock] inactivity thread ended: unknown exception");
        }
    });
}

void ScreenLockManager::stopInactivityLock() {
    LOG_INFO(LOGGER, "[ScreenLock] stopInactivityLock");
    m_inactivityLockActive = false;
    if (m_inactivityThread.joinable()) {
        m_inactivityThread.request_stop();
        m_inactivityThread.join();
    }
}

void ScreenLockManager::stopBlockPeriod() {
    LOG_INFO(LOGGER, "[ScreenLock] stopBlockPeriod");
    m_blockPeriodActive = false;
    if (m_blockPeriodThread.joinable()) {
        m_blockPeriodThread.request_stop();
        m_blockPeriodThread.join();
    }
}

void ScreenLockManager::stopAutoLock() {
    LOG_INFO(LOGGER, "[ScreenLock] stopAutoLock");
    m_timerRunning = false;
    if (m_autoLockThread.joinable()) {
        m_autoLockThread.request_stop();
        m_autoLockThread.join();
    }
}

void ScreenLockManager::watchInactivity(std::stop_token stop, std::uint64_t timeoutMs) {
    platform::Clock& clock = parts_.clock;
    bool armed = true;
    bool wasAsleep = isDisplayAsleep();
    // So that the first lock after a start is not held back.
    platform::Clock::SteadyTime lastRearm = clock.steadyNow() - std::chrono::hours(24);
    while (m_inactivityLockActive) {
        if (!clock.sleepFor(kPollPeriod, stop) || !m_inactivityLockActive) return;

        const bool asleep = isDisplayAsleep();
        if (wasAsleep && !asleep) {
            LOG_INFO(LOGGER, "[ScreenLock] startInactivityLock: display woke, re-arming inactivity timer");
            armed = true;
            lastRearm = clock.steadyNow();
        }
        wasAsleep = asleep;

        const std::uint64_t idleMs = getIdleTimeMs();
        if (idleMs < timeoutMs) {
            armed = true;  // the user is back
            continue;
        }
        if (!armed) continue;
        const auto sinceRearm = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steadyNow() - lastRearm);
        if (sinceRearm.count() < static_cast<std::int64_t>(timeoutMs)) continue;

        LOG_INFO(LOGGER, "[ScreenLock] startInactivityLock: idleMs={} >= timeoutMs={}, locking", idleMs, timeoutMs);
        std::string error;
        setLocked(true, error);
        // Disarmed even when the lock failed, so a failing command is not retried every second.
        armed = false;
        wasAsleep = true;
    }
}

bool ScreenLockManager::setLocked(bool lock, std::string& error) {
    std::lock_guard guard(m_mutex);
    if (lock) {
        LOG_INFO(LOGGER, "[ScreenLock] setLocked(true): calling platformLock");
        if (!platformLock(error)) {
            LOG_ERROR(LOGGER, "[ScreenLock] setLocked: platformLock failed: [{}]", error);
            return false;
        }
    } else {
        LOG_INFO(LOGGER, "[ScreenLock] setLocked(false): updating internal state only (programmatic unlock not supported by OS)");
    }
    m_locked = lock;
    if (m_onLockCallback) m_onLockCallback(lock);
    LOG_INFO(LOGGER, "[ScreenLock] setLocked: success, m_locked={}", m_locked);
    return true;
}

bool ScreenLockManager::platformLock(std::string& error) {
    LOG_INFO(LOGGER, "[ScreenLock] platformLock: {}", kLockCommand);
    const platform::CommandExecution execution = platform::commandExecutor().run(kLockCommand);
    const int status = execution.started ? execution.waitStatus.value_or(-1) : -1;
    if (status != 0) {
        error = "Lock command failed with exit code: " + std::to_string(status);
        LOG_ERROR(LOGGER, "[ScreenLock] platformLock failed: [{}]", error);
        return false;
    }
    LOG_INFO(LOGGER, "[ScreenLock] platformLock: success");
    return true;
}

std::uint64_t ScreenLockManager::getIdleTimeMs() {
    const double seconds = parts_.idle.secondsSinceLastInput();
    std::uint64_t idleMs = 0;
    if (seconds >= 0) {  // also false for NaN
        const double ms = seconds * 1000.0;
        constexpr auto kMost = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
        idleMs = ms >= kMost ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
    }
    LOG_INFO(LOGGER, "[ScreenLock] getIdleTimeMs (macOS): {} ms", idleMs);
    return idleMs;
}

bool ScreenLockManager::isDisplayAsleep() { return parts_.idle.isDisplayAsleep(); }

bool ScreenLockManager::isLocked() const {
    std::lock_guard guard(m_mutex);
    return m_locked;
}

void ScreenLockManager::setOnLockCallback(std::function<void(bool)> callback) {
    std::lock_guard guard(m_mutex);
    m_onLockCallback = std::move(callback);
}
