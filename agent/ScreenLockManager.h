#pragma once
// The idle screen lock: when no input has arrived for the policy's idle time, the display is put
// to sleep ("pmset displaysleepnow"). One background thread polls the idle time every second.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/idle/IdleSource.h"

// What a manager works with; the clock and the idle source must outlive it.
struct ScreenLockParts {
    platform::Clock& clock;
    platform::IdleSource& idle;
    std::function<nlohmann::json()> policyDocument;  // a copy of the policy document in force
};

class ScreenLockManager {
public:
    static constexpr std::chrono::seconds kPollPeriod{1};

    // The daemon's: system clock, the process-wide policy document, and an idle source that never
    // reports idleness here. Built at first use; destroyed at exit.
    static ScreenLockManager& getInstance();

    // Logs its construction and applies the policy.
    explicit ScreenLockManager(ScreenLockParts parts);
    ~ScreenLockManager();
    ScreenLockManager(const ScreenLockManager&) = delete;
    ScreenLockManager& operator=(const ScreenLockManager&) = delete;

    // Reads the idle time and starts or stops the inactivity thread. Not on two threads at once.
    void applyPolicy();
    void startInactivityLock(int minutes);
    // Returns at once: the poll's sleep is cut short.
    void stopInactivityLock();
    void stopBlockPeriod();
    void stopAutoLock();

    // Locking puts the display to sleep; unlocking only updates the state (the system offers no
    // programmatic unlock).
    bool setLocked(bool lock, std::string& error);
    bool platformLock(std::string& error);

    std::uint64_t getIdleTimeMs();
    bool isDisplayAsleep();

    bool isLocked() const;
    bool isTimerRunning() const { return m_timerRunning.load(); }
    bool isBlockPeriodActive() const { return m_blockPeriodActive.load(); }
    bool isInactivityLockActive() const { return m_inactivityLockActive.load(); }
    // Called with the new state after every successful change, under the manager's mutex: it must
    // not call back into the manager.
    void setOnLockCallback(std::function<void(bool)> callback);

private:
    void watchInactivity(std::stop_token stop, std::uint64_t timeoutMs);

    ScreenLockParts parts_;
    bool m_locked = false;
    // The auto-lock and block-period slots: nothing starts them; their stops exist for the
    // destructor.
    std::atomic<bool> m_timerRunning{false};
    std::jthread m_autoLockThread;
    std::atomic<bool> m_blockPeriodActive{false};
    std::jthread m_blockPeriodThread;
    std::atomic<bool> m_inactivityLockActive{false};
    std::jthread m_inactivityThread;
    std::function<void(bool)> m_onLockCallback;
    mutable std::mutex m_mutex;  // m_locked and m_onLockCallback
};
