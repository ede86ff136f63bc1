/*
 * Pins down how CommandRunner quotes arguments, runs a shell line and turns its outcome into a
 * success flag plus text. Most tests go through the default executor and start real shell
 * commands, so they need a POSIX shell with printf, seq and grep. The last two install a
 * RecordingCommandExecutor through a scoped guard, which swaps a process-wide executor and must
 * restore it for the tests that follow.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "CommandRunner.h"
#include "platform/command/CommandExecutor.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

// An embedded single quote closes the word, adds an escaped quote and opens the word again, so
// it's becomes 'it'\''s'. An empty argument still yields '' and so stays a word of its own.
TEST(CommandRunnerTest, ArgumentsAreQuotedAsOneShellWord) {
    const struct {
        std::string argument;
        std::string quoted;
    } cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"two words", "'two words'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"a;b $(id) `id` \\ \"q\"", "'a;b $(id) `id` \\ \"q\"'"},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandRunner::quoteForShell(c.argument), c.quoted) << c.argument;
}

TEST(CommandRunnerTest, HostileArgumentReachesTheProgramAsOneUnchangedWord) {
    const std::string hostile = "a b'c;d $(id) `id` \"e\" \\f\n*";
    std::string output;
    // printf repeats its format for each argument, so three arguments give three records; the
    // empty one shows up as the bare newline between the other two.
    ASSERT_TRUE(CommandRunner::runCommand("printf '%s\\n'", {hostile, "", "second"}, output)) << output;
    EXPECT_EQ(output, hostile + "\n\nsecond\n");
}

TEST(CommandRunnerTest, NonZeroExitGivesTheCodeAndDropsWhatWasPrinted) {
    // The old content shows that a failure replaces the output rather than adding to it.
    std::string output = "stale";
    EXPECT_FALSE(CommandRunner::runCommand("printf 'printed text'; exit 1", {}, output));
    EXPECT_EQ(output, "Command failed with exit code: 1");

    EXPECT_FALSE(CommandRunner::runCommand("exit 42", {}, output));
    EXPECT_EQ(output, "Command failed with exit code: 42");
}

TEST(CommandRunnerTest, ShellEndedBySignalReports128PlusTheSignal) {
    std::string output;
    // $$ is the shell's own process id, so the shell itself dies of signal 9: 128 + 9 = 137.
    EXPECT_FALSE(CommandRunner::runCommand("kill -KILL $$", {}, output));
    EXPECT_EQ(output, "Command failed with exit code: 137");
}

TEST(CommandRunnerTest, LongOutputIsReadWholeAndStandardErrorIsNotCaptured) {
    std::string output;
    // The numbers take 18 + 270 + 3600 + 5005 = 8893 bytes, so a reader that stopped after one
    // 4096-byte chunk would fail here.
    ASSERT_TRUE(CommandRunner::runCommand("seq 1 2000; echo to-stderr >&2", {}, output));
    std::string expected;
    for (int i = 1; i <= 2000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(output, expected);
}

TEST(CommandRunnerTest, CommandsDoNotInheritTheCallersBlockedSignals) {
    sigset_t stopSignals;
    sigset_t previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // A signal mask survives fork and exec unless it is reset. Inherited, SIGINT (2) and SIGTERM
    // (15) would set bits 1 and 14, and the line would end in 4002 instead of zeros.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stopSignals, &previous), 0);
    std::string output;
    const bool ran = CommandRunner::runCommand("grep SigBlk /proc/self/status", {}, output);
    // Restored before the assertion, which could otherwise leave the test with both signals still
    // blocked for later tests.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(ran) << output;
    EXPECT_EQ(output, "SigBlk:\t0000000000000000\n");
}

TEST(CommandRunnerTest, RecordingExecutorSeesFullLinesAndAnswersAsScripted) {
    platform::RecordingCommandExecutor fake;
    // The prefix rule answers the diskutil line; the two queued results then go to killall and
    // pmset in that order.
    fake.answerLinesStartingWith("diskutil list", {.started = true, .exitCode = 0, .output = "disk0\n", .waitStatus = {}});
    fake.queueResult({.started = true, .exitCode = 3, .output = "ignored", .waitStatus = {}});
    fake.queueResult({.started = false, .exitCode = 0, .output = {}, .waitStatus = {}});
    platform::ScopedCommandExecutor installed(fake);

    std::string output;
    EXPECT_TRUE(CommandRunner::runCommand("diskutil list", {"disk 1", "it's"}, output));
    EXPECT_EQ(output, "disk0\n");
    EXPECT_FALSE(CommandRunner::runCommand("killall", {"-9", "Foo"}, output));
    EXPECT_EQ(output, "Command failed with exit code: 3");
    EXPECT_FALSE(CommandRunner::runCommand("pmset", {}, output));
    EXPECT_EQ(output, "Failed to run command");
    EXPECT_TRUE(CommandRunner::runCommand("true", {}, output));  // script used up: success, no output
    EXPECT_EQ(output, "");

    // Only the arguments are quoted; the command text goes into the line unchanged.
    EXPECT_EQ(fake.commandLines(),
              (std::vector<std::string>{"diskutil list 'disk 1' 'it'\\''s'", "killall '-9' 'Foo'", "pmset", "true"}));
}

TEST(CommandRunnerTest, GuardPutsThePreviousExecutorBack) {
    platform::CommandExecutor& real = platform::commandExecutor();
    platform::RecordingCommandExecutor outer;
    {
        platform::ScopedCommandExecutor outerGuard(outer);
        platform::RecordingCommandExecutor inner;
        {
            platform::ScopedCommandExecutor innerGuard(inner);
            EXPECT_EQ(&platform::commandExecutor(), &inner);
        }
        EXPECT_EQ(&platform::commandExecutor(), &outer);
    }
    // Each guard puts back what it found, inner before outer. The real echo below and the empty
    // record of `outer` confirm that nothing still points at a fake.
    EXPECT_EQ(&platform::commandExecutor(), &real);
    std::string output;
    EXPECT_TRUE(CommandRunner::runCommand("echo", {"real"}, output));
    EXPECT_EQ(output, "real\n");
    EXPECT_TRUE(outer.commandLines().empty());
}

}  // namespace
