/*
 * Runs real programs through the command executor and checks what comes back: whether the program
 * started, its status, its output and which limit ended it. runProgram takes an argument list and
 * passes it on without a shell, while run takes a shell line. Limits on time, output, memory and
 * identity are fields of the ProgramRun, so each call carries its own. The last test covers shell
 * lines that name macOS tools, which are answered without being run.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/command/CommandExecutor.h"

namespace {

using namespace std::chrono_literals;
using platform::ProgramExecution;
using platform::ProgramRun;

// Each call uses a fresh executor, so no case depends on what an earlier one left in it.
ProgramExecution runDirect(ProgramRun program) { return platform::ShellCommandExecutor().runProgram(program); }

TEST(ProgramRunTest, EveryArgumentReachesTheProgramUnchangedAndNoShellRuns) {
    const std::string hostile = "a b'c;d $(touch /tmp/never) `id` \"e\" (f) *";
    // printf repeats its format for each argument. The empty argument adds a lone bar and "-j"
    // adds "-j|", so the expected tail is "||-j|"; a lost empty argument would leave one bar
    // fewer.
    const ProgramExecution run = runDirect({.argv = {"printf", "%s|", hostile, "", "-j"}});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, hostile + "||-j|");
}

TEST(ProgramRunTest, StandardInputIsEmptyAndTheStatusIsReported) {
    // cat ends only when its input does, so a status of 0 with no output shows that it met end of
    // file at once.
    const ProgramExecution cat = runDirect({.argv = {"cat"}});
    EXPECT_TRUE(cat.started);
    EXPECT_EQ(cat.exitCode, 0);
    EXPECT_EQ(cat.output, "");

    const ProgramExecution failing = runDirect({.argv = {"sh", "-c", "printf partial; exit 3"}});
    EXPECT_EQ(failing.exitCode, 3);
    EXPECT_EQ(failing.output, "partial");
}

TEST(ProgramRunTest, AMissingProgramIsToldApartFromAFailedStart) {
    const ProgramExecution missing = runDirect({.argv = {"no-such-program-zeph-test"}});
    EXPECT_FALSE(missing.started);
    EXPECT_TRUE(missing.programMissing);

    // With no argument list there is no program to look for, so the start fails without being
    // counted as a missing program.
    const ProgramExecution empty = runDirect({.argv = {}});
    EXPECT_FALSE(empty.started);
    EXPECT_FALSE(empty.programMissing);
}

TEST(ProgramRunTest, PastTheTimeLimitTheChildIsKilledAndReaped) {
    // The limit applies while reading and, once the output is closed, while waiting; the kill
    // reaches what the program started too (here the shell's sleep).
    const ProgramExecution silent = runDirect({.argv = {"sleep", "60"}, .timeLimit = 200ms});
    EXPECT_TRUE(silent.timedOut);
    // The shell convention for death by a signal, 128 plus its number: SIGKILL gives 137.
    EXPECT_EQ(silent.exitCode, 128 + 9);

    // The shell closes its output before it starts the sleep, so reading ends at once while the
    // child lives on. Only a limit that also covers the wait for exit can end this run.
    const ProgramExecution closedOutput =
        runDirect({.argv = {"sh", "-c", "printf x; exec >&-; sleep 60"}, .timeLimit = 200ms});
    EXPECT_TRUE(closedOutput.timedOut);
    EXPECT_EQ(closedOutput.output, "x");
}

TEST(ProgramRunTest, PastTheOutputCapTheChildIsKilledAndTheOutputCut) {
    // yes never stops by itself, so only the cap can end it; the result is cut to exactly 1000
    // bytes.
    const ProgramExecution run = runDirect({.argv = {"yes"}, .outputCap = 1000});
    EXPECT_TRUE(run.outputCapped);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output.size(), 1000u);
    EXPECT_EQ(run.exitCode, 128 + 9);

    // Reaching the cap is not passing it: 5 bytes within 5 are returned whole and unmarked.
    const ProgramExecution exact = runDirect({.argv = {"printf", "12345"}, .outputCap = 5});
    EXPECT_FALSE(exact.outputCapped);
    EXPECT_EQ(exact.output, "12345");
}

// A parser of user files runs as the file's owner, within an address-space limit, with every
// signal unblocked (the daemon blocks its stop signals), and the kill at a limit still reaches it.
TEST(ProgramRunTest, AnIdentityAndAMemoryLimitBindTheChild) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing identity needs root";
    struct Row {
        const char* name;
        ProgramRun run;
        // Two values are markers, not statuses: -2 expects the program to be missing, and -1
        // expects a start whose output is not the full count, with the exit status left open.
        int exitCode;
        std::string output;
    };
    const platform::ProgramIdentity user{4242, 4243};
    // The single 4243 from id -G shows that no supplementary groups of root remain. ulimit -v
    // prints KiB, so 64 MiB reads as 65536. The allocation row asks for 100000000 bytes, more than
    // the 67108864 allowed.
    const std::vector<Row> rows = {
        {"identity", {.argv = {"sh", "-c", "printf '%s %s %s' $(id -u) $(id -g) \"$(id -G)\""}, .runAs = user}, 0, "4242 4243 4243"},
        {"root cannot be taken back", {.argv = {"sh", "-c", "su -c true root </dev/null 2>/dev/null || printf refused"}, .runAs = user}, 0, "refused"},
        {"signals unblocked", {.argv = {"grep", "SigBlk", "/proc/self/status"}, .runAs = user}, 0, "SigBlk:\t0000000000000000\n"},
        {"memory limit", {.argv = {"sh", "-c", "ulimit -v"}, .addressSpaceBytes = 64ULL << 20}, 0, "65536\n"},
        {"an allocation past the limit fails",
         {.argv = {"sh", "-c", "x=$(head -c 100000000 /dev/zero | tr '\\0' a); printf %s ${#x}"}, .addressSpaceBytes = 64ULL << 20},
         -1, ""},
        {"a missing program", {.argv = {"no-such-program-zeph-test"}, .runAs = user}, -2, ""},
    };
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigset_t before;
    // SIGTERM is blocked here on purpose. Otherwise the child's empty SigBlk mask could simply be
    // this thread's own and would prove nothing about the reset.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stops, &before), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProgramExecution run = runDirect(row.run);
        if (row.exitCode == -2) {
            EXPECT_FALSE(run.started);
            EXPECT_TRUE(run.programMissing);
            continue;
        }
        ASSERT_TRUE(run.started);
        if (row.exitCode == -1) {
            EXPECT_NE(run.output, "100000000");
            continue;
        }
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.output, row.output);
    }
    const ProgramExecution slow = runDirect({.argv = {"sleep", "60"}, .timeLimit = 200ms, .runAs = user});
    EXPECT_TRUE(slow.timedOut);
    EXPECT_EQ(slow.exitCode, 128 + 9);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

namespace {

// Lines naming a macOS tool this machine lacks are not run; each tool is named once on stderr.
TEST(ShellLineTest, AMacToolMissingHereEndsTheLineAsNotFoundAndIsNamedOnce) {
    // Where either tool exists its lines would really run, and the expected status 127 would not
    // hold.
    for (const char* tool : {"/usr/bin/dscl", "/usr/bin/dscacheutil"}) {
        if (::access(tool, X_OK) == 0) GTEST_SKIP() << tool << " is on this machine";
    }
    // The process id in the name keeps test processes running at the same time from sharing a
    // marker.
    const std::string marker = "/tmp/zeph-mac-tool-" + std::to_string(::getpid());
    platform::ShellCommandExecutor shell;
    struct Case {
        std::string line;
        int exitCode;
    };
    // The first two lines put the touch before and after the tool; in both the marker must stay
    // absent, so the line is refused as a whole and not just at the tool. In the last line the
    // tool names are only parts of longer words, so it runs and leaves the marker.
    const Case cases[] = {
        {"touch " + marker + "; dscl . -list /Users UniqueID | awk '{print $1}'", 127},
        {"/usr/bin/dscacheutil -flushcache; touch " + marker, 127},
        {"dscl . -read /Users/a", 127},
        {"echo dsclx dscacheutil_y > /dev/null && touch " + marker, 0},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ::unlink(marker.c_str());
        const platform::CommandExecution run = shell.run(c.line);
        EXPECT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Holds in both directions: the marker exists exactly when status 0 was expected.
        EXPECT_EQ(::access(marker.c_str(), F_OK) == 0, c.exitCode == 0);
    }
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    ::unlink(marker.c_str());
    // A shell that had tried the tool would have printed its own "not found" message.
    EXPECT_EQ(stderrText.find("not found"), std::string::npos) << stderrText;
    for (const char* tool : {"dscl", "dscacheutil"}) {
        const std::string line = std::string("zeph: ") + tool + " is a macOS tool this machine does not have";
        const std::size_t first = stderrText.find(line);
        EXPECT_NE(first, std::string::npos) << stderrText;
        // Searches again from just past the first match. dscl occurs in two of the refused lines,
        // yet its notice may appear only once.
        EXPECT_EQ(stderrText.find(line, first + 1), std::string::npos) << stderrText;
    }
}

}  // namespace
