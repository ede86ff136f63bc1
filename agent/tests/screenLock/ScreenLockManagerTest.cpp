// The inactivity thread on a fake clock and a scripted idle source: each poll is one advance of
// one second, taken once the thread has gone back to sleep.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../dc/CapturedLog.h"
#include "ScreenLockManager.h"
#include "log.h"
#include "platform/clock/FakeClock.h"
#include "platform/command/RecordingCommandExecutor.h"
#include "platform/idle/FakeIdleSource.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zeph::testing::CapturedLog;

// The value is in minutes, while the manager logs and compares milliseconds: 1 becomes
// timeoutMs=60000.
json withIdleMinutes(const json& value) {
    return json{{"GLOBAL_POLICIES", {{"SCREEN_LOCK_POLICY", {{"scr_idle_time_mins", value}}}}}};
}

// The fixture shares one clock, idle source and policy between the test and the manager's thread.
// The manager keeps using them until it is destroyed, so it has to go first.
class ScreenLockTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Stops the thread before the parts it uses go.
        manager.reset();
    }

    // Only replaces the stored document. A manager that already runs acts on it after
    // applyPolicy().
    void setPolicy(const json& document) {
        std::lock_guard lock(policyMutex);
        policy = document;
    }

    // The constructor already reads the policy, so setPolicy() has to come first. The callback
    // returns a copy made under the mutex, which keeps a later setPolicy() from changing a
    // document in use.
    std::unique_ptr<ScreenLockManager> makeManager() {
        return std::make_unique<ScreenLockManager>(ScreenLockParts{clock, idle, [this] {
                                                                       std::lock_guard lock(policyMutex);
                                                                       return policy;
                                                                   }});
    }

    // One poll of the inactivity thread, `step` after the last.
    void poll(std::chrono::nanoseconds step = 1s) {
        // The thread must be asleep before the clock moves, or the step would pass before its
        // sleep began. The second wait lets the poll finish, so the caller can check its effects.
        // A failed ASSERT here leaves only this helper, not the test.
        ASSERT_TRUE(clock.waitForSleepers(1, 5s));
        clock.advance(step);
        ASSERT_TRUE(clock.waitForSleepers(1, 5s));
    }

    std::size_t locks() const {
        std::size_t count = 0;
        // Adds one for each exact match. Attempts are counted, not successes: a command that ends
        // with an error is counted too.
        for (const auto& line : commands.commandLines()) count += line == "pmset displaysleepnow";
        return count;
    }

    CapturedLog log{LOGGER};
    platform::FakeClock clock;
    platform::FakeIdleSource idle;
    platform::RecordingCommandExecutor commands;
    // Installs the recorder for the fixture's lifetime, so that no real command puts the display
    // to sleep; it must be declared after `commands`.
    platform::ScopedCommandExecutor commandsGuard{commands};
    std::mutex policyMutex;
    json policy = json::object();
    std::unique_ptr<ScreenLockManager> manager;
};

// Five minutes are 5 * 60 * 1000 = 300000 ms, whether given as number or text. Zero is a valid way
// to turn the watch off, while a negative or missing value turns it off with an error line.
TEST_F(ScreenLockTest, ThePolicyStartsOrStopsTheThread) {
    struct Case {
        const char* name;
        json document;
        bool watching;
        std::string line;  // expected in the log
    };
    const std::vector<Case> cases = {
        {"number", withIdleMinutes(5), true, "[info] [ScreenLock] startInactivityLock: timeoutMs=300000"},
        {"text", withIdleMinutes("5"), true, "[info] [ScreenLock] startInactivityLock: timeoutMs=300000"},
        {"zero", withIdleMinutes(0), false, "[info] [ScreenLock] stopInactivityLock"},
        {"negative", withIdleMinutes(-3), false,
         "[error] [Policy] Failed to get idle time: parseScrIdleTime: negative value not allowed, got=-3"},
        {"no screen-lock policy", json{{"GLOBAL_POLICIES", json::object()}}, false,
         "[error] [Policy] Failed to get idle time: getScrIdleTime: 'SCREEN_LOCK_POLICY' missing or not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        setPolicy(c.document);
        manager = makeManager();
        EXPECT_EQ(manager->isInactivityLockActive(), c.watching);
        EXPECT_TRUE(log.has(c.line));
        if (c.document == withIdleMinutes(0)) {
            EXPECT_EQ(log.count("[error]"), 0u);
        }
        EXPECT_EQ(log.lines().front(), "[info] [ScreenLock] ScreenLockManager constructed");
        // Destroying the manager here keeps its closing lines out of the next case. They include
        // "stopInactivityLock", which the zero case expects from the policy and would otherwise
        // find even if the policy had not caused it.
        manager.reset();
    }
}

// The limit is inclusive: 59.5 s is 59500 ms and does not lock, 60.0 s is 60000 ms and does.
TEST_F(ScreenLockTest, LocksOnceAtTheFirstPollThatReachesTheTimeout) {
    setPolicy(withIdleMinutes(1));
    manager = makeManager();
    idle.setIdleSeconds(59.5);
    poll();
    EXPECT_EQ(locks(), 0u);
    idle.setIdleSeconds(60.0);
    poll();
    EXPECT_EQ(locks(), 1u);
    EXPECT_TRUE(log.has("[info] [ScreenLock] startInactivityLock: idleMs=60000 >= timeoutMs=60000, locking"));
    EXPECT_TRUE(manager->isLocked());

    // The display is now asleep and the user stays away: no second lock.
    idle.setDisplayAsleep(true);
    for (int i = 0; i < 5; ++i) {
        idle.setIdleSeconds(61.0 + i);
        poll();
    }
    // One jump of ten timeouts must not bring a second lock either.
    poll(10min);
    EXPECT_EQ(locks(), 1u);
}

// Idle time that drops from 600 s to 3 s shows input, which arms the lock again; reaching 60 s
// then locks a second time.
TEST_F(ScreenLockTest, InputRearmsTheLock) {
    setPolicy(withIdleMinutes(1));
    manager = makeManager();
    idle.setDisplayAsleep(true);  // asleep throughout: no wake re-arms it
    idle.setIdleSeconds(600);
    poll();
    EXPECT_EQ(locks(), 1u);
    idle.setIdleSeconds(3);  // the user came back
    poll();
    idle.setIdleSeconds(60);
    poll();
    EXPECT_EQ(locks(), 2u);
}

// The idle source keeps reporting 600 s after the wake, so idle time alone would lock again at
// once. The wait therefore counts from the wake: 59 s later there is no lock, and at 60 s there
// is.
TEST_F(ScreenLockTest, AWakeNeedsAFullTimeoutBeforeTheNextLock) {
    setPolicy(withIdleMinutes(1));
    manager = makeManager();
    idle.setIdleSeconds(600);
    poll();
    ASSERT_EQ(locks(), 1u);
    idle.setDisplayAsleep(true);
    // Gives the thread one poll with the display asleep, so that the next poll sees a change to
    // awake.
    poll();
    idle.setDisplayAsleep(false);  // woken without input
    poll();
    EXPECT_TRUE(log.has("[info] [ScreenLock] startInactivityLock: display woke, re-arming inactivity timer"));
    poll(59s);
    EXPECT_EQ(locks(), 1u);
    poll(1s);
    EXPECT_EQ(locks(), 2u);
}

// Twenty idle minutes are below the old limit of 30 and above the new one of 10. The new policy
// counts idle time that passed before it arrived, so the user gets no fresh ten minutes.
TEST_F(ScreenLockTest, APolicyUpdateWhileLongIdleLocksAtTheFirstPoll) {
    setPolicy(withIdleMinutes(30));
    manager = makeManager();
    idle.setIdleSeconds(20 * 60);
    poll();
    EXPECT_EQ(locks(), 0u);
    setPolicy(withIdleMinutes(10));
    manager->applyPolicy();
    poll();
    EXPECT_EQ(locks(), 1u);
}

// Exit code 1 shows up as 256 in the message because a POSIX wait status holds the exit code in
// its second byte: 1 * 256. Two polls over the limit give one attempt, and isLocked() stays false.
TEST_F(ScreenLockTest, AFailingLockCommandKeepsTheStateAndIsNotRetriedEverySecond) {
    commands.answerLinesStartingWith("pmset", {.started = true, .exitCode = 1, .output = {}, .waitStatus = {}});
    setPolicy(withIdleMinutes(1));
    manager = makeManager();
    idle.setDisplayAsleep(true);
    idle.setIdleSeconds(120);
    poll();
    poll();
    EXPECT_EQ(locks(), 1u);
    EXPECT_FALSE(manager->isLocked());
    EXPECT_TRUE(log.has("[error] [ScreenLock] platformLock failed: [Lock command failed with exit code: 256]"));
    EXPECT_TRUE(log.has("[error] [ScreenLock] setLocked: platformLock failed: [Lock command failed with exit code: 256]"));
}

TEST_F(ScreenLockTest, ANegativeIdleReadingCountsAsNone) {
    setPolicy(json::object());
    manager = makeManager();
    idle.setIdleSeconds(-4.0);
    EXPECT_EQ(manager->getIdleTimeMs(), 0u);
    EXPECT_TRUE(log.has("[info] [ScreenLock] getIdleTimeMs (macOS): 0 ms"));
    // 1.2345 s is 1234.5 ms; the fraction is cut off, not rounded up.
    idle.setIdleSeconds(1.2345);
    EXPECT_EQ(manager->getIdleTimeMs(), 1234u);
}

TEST_F(ScreenLockTest, StopReturnsWithoutWaitingForAPoll) {
    setPolicy(withIdleMinutes(1));
    manager = makeManager();
    ASSERT_TRUE(clock.waitForSleepers(1, 5s));
    // The fake clock stands still, so the stop itself has to wake the sleeping thread. It runs on
    // a second thread to let the test notice a stop that hangs.
    auto stopped = std::async(std::launch::async, [this] { manager->stopInactivityLock(); });
    const bool inTime = stopped.wait_for(10s) == std::future_status::ready;
    // Without this a hanging stop would block the test for good, since wait() and the destructor
    // of a std::async future both wait for the task.
    if (!inTime) clock.advance(1h);  // let the thread end so the test can finish
    EXPECT_TRUE(inTime);
    stopped.wait();
    EXPECT_FALSE(manager->isInactivityLockActive());
}

TEST_F(ScreenLockTest, TheDestructorStopsEverySlot) {
    setPolicy(withIdleMinutes(1));
    manager = makeManager();
    manager.reset();
    const auto lines = log.lines();
    // Only the last four lines are compared, as the start-up lines come before them. The stops of
    // the block period and the auto lock are logged although this test starts neither.
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "[info] [ScreenLock] ScreenLockManager destructor: stopping inactivity lock, block period, auto lock",
                        "[info] [ScreenLock] stopInactivityLock", "[info] [ScreenLock] stopBlockPeriod",
                        "[info] [ScreenLock] stopAutoLock"}));
}

}  // namespace
