/*
 * Runs real children through the POSIX spawner and watches how they end. Both ways of starting are
 * covered, spawn with an argument list and forkShell with a script, and each gives a pid or an
 * error number. An ended child can be collected once: after a poll has reported the end, or after
 * wait or kill, the next poll answers NoChild. Tests therefore keep the first end they see and use
 * that later answer as proof of reaping.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "TempRoot.h"

#include "ChildProcess.h"
#include "platform/process/ProcessSpawner.h"

using namespace std::chrono_literals;
using platform::ChildPoll;

namespace {

constexpr auto kLimit = 5000ms;

// The predicate stores each poll in end, because the poll that reports the end also collects the
// child and a later one would give NoChild. If the limit passes first, the returned state is still
// Running and the caller's check fails.
ChildPoll endOf(platform::ProcessSpawner& spawner, pid_t child) {
    ChildPoll end;
    zeph::testing::ChildProcess::waitFor([&] { return (end = spawner.poll(child)).state != ChildPoll::State::Running; },
                                         kLimit);
    return end;
}

// Blocks a signal in the calling thread for the life of the object, as the daemon blocks its
// stop signals in every thread.
class BlockedSignal {
public:
    explicit BlockedSignal(int signal) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    // Puts back the whole saved mask instead of unblocking the one signal, so a signal that was
    // already blocked before stays blocked.
    ~BlockedSignal() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

TEST(PosixProcessSpawner, SpawnsTheProgramWithItsArgumentsAndNoShell) {
    platform::PosixProcessSpawner spawner;
    // The second "sh" becomes $0, which makes the last string $1.
    const platform::SpawnResult child = spawner.spawn("/bin/sh", {"sh", "-c", "exit \"$1\"", "sh", "7; exit 0"});
    ASSERT_EQ(child.error, 0);
    // "7; exit 0" arrived as one argument: `exit` refuses it, the shell reports status 2.
    const ChildPoll end = endOf(spawner, child.pid);
    EXPECT_EQ(end.state, ChildPoll::State::Exited);
    EXPECT_NE(end.exitCode, 0);
    EXPECT_EQ(spawner.poll(child.pid).state, ChildPoll::State::NoChild);
}

TEST(PosixProcessSpawner, AMissingProgramGivesItsErrorNumber) {
    platform::PosixProcessSpawner spawner;
    const platform::SpawnResult child = spawner.spawn("/nonexistent/launchctl", {"launchctl"});
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.error, ENOENT);
}

TEST(PosixProcessSpawner, TheChildDoesNotInheritTheDaemonsBlockedStopSignals) {
    const BlockedSignal blocked(SIGTERM);
    platform::PosixProcessSpawner spawner;
    for (const bool forked : {false, true}) {
        // A blocked mask survives exec. If it were inherited, the shell's SIGTERM to itself would
        // stay pending, the script would go on to exit 3, and the state would be Exited, not
        // Signalled.
        const char* script = "kill -TERM $$; exit 3";
        const platform::SpawnResult child =
            forked ? spawner.forkShell(script) : spawner.spawn("/bin/sh", {"sh", "-c", script});
        ASSERT_EQ(child.error, 0);
        EXPECT_EQ(endOf(spawner, child.pid).state, ChildPoll::State::Signalled) << (forked ? "forked" : "spawned");
    }
}

TEST(PosixProcessSpawner, ReapsAndKills) {
    platform::PosixProcessSpawner spawner;
    const platform::SpawnResult quick = spawner.spawn("/bin/true", {"true"});
    ASSERT_EQ(quick.error, 0);
    spawner.wait(quick.pid);
    EXPECT_EQ(spawner.poll(quick.pid).state, ChildPoll::State::NoChild);

    const platform::SpawnResult hanging = spawner.forkShell("sleep 30");
    ASSERT_EQ(hanging.error, 0);
    EXPECT_EQ(spawner.poll(hanging.pid).state, ChildPoll::State::Running);
    spawner.kill(hanging.pid);
    // No waiting loop here: kill must have reaped the child by the time it returns.
    EXPECT_EQ(spawner.poll(hanging.pid).state, ChildPoll::State::NoChild);
}

// Ended: no longer in the process table, or a zombie waiting for its new parent.
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The last parenthesis ends the command, which may itself contain some. In "12 (sleep) Z 1"
    // the state is the character two places after it.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The spawner is given only the shell's pid, yet the background sleep must end as well.
TEST(PosixProcessSpawner, KillingAForkedShellEndsEveryProgramOfItsPipeline) {
    zeph::testing::TempRoot root;
    const std::string pidFile = root.at("/grandchild.pid");
    platform::PosixProcessSpawner spawner;
    // The shell records the sleep's pid and then waits, which keeps it alive as the parent until
    // it is killed.
    const platform::SpawnResult shell = spawner.forkShell("sleep 300 & echo $! > '" + pidFile + "'; wait");
    ASSERT_EQ(shell.error, 0);
    pid_t grandchild = 0;
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor(
        [&] {
            std::ifstream in(pidFile);
            // The file may be missing or still empty on early tries; the extraction then fails and
            // the wait goes on.
            return static_cast<bool>(in >> grandchild) && grandchild > 0;
        },
        kLimit));
    EXPECT_FALSE(processEnded(grandchild));

    spawner.kill(shell.pid);
    EXPECT_EQ(spawner.poll(shell.pid).state, ChildPoll::State::NoChild);
    // The sleep is not a child of this process, so it cannot be waited for here; its entry in
    // /proc is polled instead, as it may take a moment to vanish.
    EXPECT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return processEnded(grandchild); }, kLimit))
        << "sleep " << grandchild << " outlived the killed shell";
}

}  // namespace
