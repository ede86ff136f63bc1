#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/command/CommandExecutor.h"

namespace {

using namespace std::chrono_literals;
using platform::ProgramExecution;
using platform::ProgramRun;

ProgramExecution runDirect(ProgramRun program) { return platform::ShellCommandExecutor().runProgram(program); }

TEST(ProgramRunTest, EveryArgumentReachesTheProgramUnchangedAndNoShellRuns) {
    const std::string hostile = "a b'c;d $(touch /tmp/never) `id` \"e\" (f) *";
    const ProgramExecution run = runDirect({.argv = {"printf", "%s|", hostile, "", "-j"}});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, hostile + "||-j|");
}

TEST(ProgramRunTest, StandardInputIsEmptyAndTheStatusIsReported) {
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

    const ProgramExecution empty = runDirect({.argv = {}});
    EXPECT_FALSE(empty.started);
    EXPECT_FALSE(empty.programMissing);
}

TEST(ProgramRunTest, PastTheTimeLimitTheChildIsKilledAndReaped) {
    // The limit applies while reading and, once the output is closed, while waiting; the kill
    // reaches what the program started too (here the shell's sleep).
    const ProgramExecution silent = runDirect({.argv = {"sleep", "60"}, .timeLimit = 200ms});
    EXPECT_TRUE(silent.timedOut);
    EXPECT_EQ(silent.exitCode, 128 + 9);

    const ProgramExecution closedOutput =
        runDirect({.argv = {"sh", "-c", "printf x; exec >&-; sleep 60"}, .timeLimit = 200ms});
    EXPECT_TRUE(closedOutput.timedOut);
    EXPECT_EQ(closedOutput.output, "x");
}

TEST(ProgramRunTest, PastTheOutputCapTheChildIsKilledAndTheOutputCut) {
    const ProgramExecution run = runDirect({.argv = {"yes"}, .outputCap = 1000});
    EXPECT_TRUE(run.outputCapped);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output.size(), 1000u);
    EXPECT_EQ(run.exitCode, 128 + 9);

    const ProgramExecution exact = runDirect({.argv = {"printf", "12345"}, .outputCap = 5});
    EXPECT_FALSE(exact.outputCapped);
    EXPECT_EQ(exact.output, "12345");
}

}  // namespace
