// A stack overflow still goes through the crash handler: it runs on an alternate signal stack,
// writes the crash line and a backtrace to standard error and ends with 128 + SIGSEGV. Each case
// runs in a child process (a death test), which the overflow ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "Zeph/ShutdownHandlers.h"
#include "platform/dispatch/SerialQueue.h"

namespace {

using namespace std::chrono_literals;

// Never equal to a depth reached: the recursion has an exit the compiler cannot rule out.
volatile long g_stopAtDepth = -1;

// A frame the compiler can neither drop nor turn into a loop: a buffer that is written and read
// after the call returns.
[[gnu::noinline]] long recurse(long depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == g_stopAtDepth) return frame[0];
    return recurse(depth + 1) + frame[0];
}

// The child ends through the crash handler; should it not, it ends after a bounded wait with a
// status the test does not expect.
[[noreturn]] void overflowOn(void (*where)()) {
    zeph::registerCrashHandlers();
    where();
    std::this_thread::sleep_for(20s);
    ::_exit(0);
}

void onThisThread() { recurse(0); }

void onADaemonQueue() {
    static platform::SerialQueue queue("overflow");
    queue.async([] { recurse(0); });
}

constexpr const char* kCrashReport =
    "\\[FATAL\\] Application crashed with signal: 11\n\\[BACKTRACE\\] Stack trace:\n.*\\[0x[0-9a-f]+\\]";

class CrashHandler : public ::testing::Test {
protected:
    void SetUp() override {
        // The child is started afresh (it inherits our environment) rather than forked from a
        // process with threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // As in the daemon's own runs: the sanitizer leaves the crash signals to our handler, and
        // gives threads no alternate stack of its own, so only the daemon's stacks are tested.
        const char* before = std::getenv("ASAN_OPTIONS");
        if (before) savedAsanOptions_ = before;
        const std::string options = (before ? *savedAsanOptions_ + ":" : std::string()) +
                                    "handle_segv=0:handle_sigbus=0:use_sigaltstack=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    void TearDown() override {
        if (savedAsanOptions_) {
            ::setenv("ASAN_OPTIONS", savedAsanOptions_->c_str(), 1);
        } else {
            ::unsetenv("ASAN_OPTIONS");
        }
    }

private:
    std::optional<std::string> savedAsanOptions_;
};

TEST_F(CrashHandler, AStackOverflowOnTheMainThreadIsReportedWithABacktrace) {
    EXPECT_EXIT(overflowOn(onThisThread), ::testing::ExitedWithCode(128 + SIGSEGV), kCrashReport);
}

TEST_F(CrashHandler, AStackOverflowOnADaemonThreadIsReportedWithABacktrace) {
    EXPECT_EXIT(overflowOn(onADaemonQueue), ::testing::ExitedWithCode(128 + SIGSEGV), kCrashReport);
}

}  // namespace
