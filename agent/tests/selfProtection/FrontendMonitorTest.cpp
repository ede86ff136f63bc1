/*
 * Tests the loop that checks whether the tray app runs and opens it again for the console user.
 * Most tests replace the process spawner, the console user, the command executor and the sleep
 * function: a test queues check results, lets the loop run until a chosen sleep is held, stops it,
 * and reads back the sleeps, the log and the programs run. The others use the system clock, a real
 * shell or real processes for what the fakes cannot show. A last group works under a temporary
 * root with its own user database, console and tools.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "log.h"
#include "platform/command/RecordingCommandExecutor.h"
#include "platform/process/ProcessSpawner.h"
#include "platform/process/RecordingProcessSpawner.h"
#include "platform/user/FakeConsoleUser.h"
#include "paths/ZephPaths.h"
#include "selfProtection/FrontendMonitor.h"
#include "selfProtection/TrayAppProcesses.h"

using namespace std::chrono_literals;
using platform::ChildPoll;
using Outcome = platform::RecordingProcessSpawner::ShellOutcome;

namespace {

// An upper bound for waits on real threads and processes. The waits end as soon as their condition
// holds, so a passing run does not spend this time.
constexpr auto kLimit = 5000ms;
constexpr uid_t kJane = 501;

// The monitor's sleeps: each period is recorded and returns at once, until `freeSleeps` have
// passed; every later sleep holds until the monitor is asked to stop.
class ScriptedSleeps {
public:
    // With n free sleeps, sleep n + 1 is the one held; with 0 the very first is.
    explicit ScriptedSleeps(std::size_t freeSleeps) : freeSleeps_(freeSleeps) {}

    // True means the period passed, false that a stop was asked for. The held period is recorded
    // too, so a run that reaches the hold leaves freeSleeps + 1 entries.
    bool sleep(std::chrono::milliseconds period, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        periods_.push_back(period);
        changed_.notify_all();
        // The new period is already in the list here. With one free sleep the first call compares
        // 1 <= 1 and returns, and the second compares 2 <= 1 and is held.
        if (periods_.size() <= freeSleeps_) return true;
        ++held_;
        changed_.notify_all();
        // The predicate is never true, so only a stop request ends this wait. A caller whose token
        // is never stopped would stay here for good.
        changed_.wait(lock, stop, [] { return false; });
        return false;
    }

    // Waits until a sleep is being held, i.e. the monitor went as far as the script lets it.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] { return held_ > 0; });
    }

    std::vector<std::chrono::milliseconds> periods() {
        std::lock_guard lock(mutex_);
        return periods_;
    }

private:
    const std::size_t freeSleeps_;
    std::mutex mutex_;
    // The plain std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any changed_;
    std::vector<std::chrono::milliseconds> periods_;
    int held_ = 0;
};

std::vector<std::chrono::milliseconds> repeated(std::chrono::milliseconds period, std::size_t times) {
    return std::vector<std::chrono::milliseconds>(times, period);
}

std::vector<std::chrono::milliseconds> joined(std::vector<std::chrono::milliseconds> first,
                                              const std::vector<std::chrono::milliseconds>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The three parts of the poll result are the state, the exit code and the error number; each use
// below fills in the one that fits its state.
Outcome endsAs(ChildPoll end) {
    Outcome outcome;
    outcome.end = end;
    return outcome;
}
// The monitor takes exit code 0 as "the app runs" and another code as "it does not".
Outcome exitsWith(int code) { return endsAs({ChildPoll::State::Exited, code, 0}); }
Outcome hangs() {
    Outcome outcome;
    outcome.hang = true;
    return outcome;
}
Outcome throws(const std::string& what) {
    Outcome outcome;
    outcome.throwWhat = what;
    return outcome;
}
// Here the spawn itself fails, so there is no child to poll.
Outcome forkFails(int error) {
    Outcome outcome;
    outcome.forkError = error;
    return outcome;
}

class FrontendMonitorTest : public ::testing::Test {
protected:
    // Jane owns the console unless a test says otherwise, so a restart has a user to open the app
    // for.
    FrontendMonitorTest() {
        console.addUser({"root", 0});
        console.addUser({"jane", kJane});
        console.setConsoleOwner(kJane);
    }

    // A monitor whose sleeps follow the script; made after the script is set.
    FrontendMonitor& monitor(std::size_t freeSleeps) {
        sleeps.emplace(freeSleeps);
        made.emplace(FrontendMonitor::Dependencies{
            [this] { return protectionOn.load(); }, spawner, console,
            [this](std::chrono::milliseconds period, std::stop_token stop) { return sleeps->sleep(period, stop); }});
        return *made;
    }

    // Starts the monitor, lets it run until the script holds it, then stops it.
    void runUntilHeld(std::size_t freeSleeps) {
        FrontendMonitor& subject = monitor(freeSleeps);
        subject.startMonitoring();
        ASSERT_TRUE(sleeps->waitUntilHeld());
        subject.stopMonitoring();
    }

    // Whether a line "<text> at line <number>" was logged.
    bool logged(const std::string& text) const {
        const std::string prefix = text + " at line ";
        for (const auto& line : log.lines()) {
            // The line must be longer than the prefix and have nothing but digits after it, so a
            // missing number does not count as a match.
            if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0 &&
                line.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::vector<platform::ProgramRun> opens() const { return executor.programRuns(); }

    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    platform::RecordingProcessSpawner spawner;
    platform::FakeConsoleUser console;
    platform::RecordingCommandExecutor executor;
    // Installed after `executor` is built and removed before it is destroyed, so the installed
    // executor is never a dead one.
    platform::ScopedCommandExecutor installed{executor};
    std::atomic<bool> protectionOn{true};
    std::optional<ScriptedSleeps> sleeps;
    std::optional<FrontendMonitor> made;  // last: it stops before what it uses goes
};

// No outcome is queued, so the spawner's default answers, and the monitor takes that as running.
TEST_F(FrontendMonitorTest, ChecksAtOnceThenEveryFifteenSecondsWhileTheAppRuns) {
    runUntilHeld(FrontendMonitor::kCheckIntervalSteps);
    // Nothing slept before the first check; the second came after fifteen one-second steps.
    EXPECT_EQ(spawner.shellLines().size(), 2u);
    // Fifteen steps are free and lead to the second check. The sixteenth, the first step after
    // that check, is the one held.
    EXPECT_EQ(sleeps->periods(), repeated(1s, FrontendMonitor::kCheckIntervalSteps + 1));
    EXPECT_EQ(log.count("Frontend is running (ps check, Zeph excluded) at line "), 2u);
    EXPECT_TRUE(logged("Frontend monitor thread started"));
    EXPECT_TRUE(logged("Frontend monitoring loop started"));
    EXPECT_TRUE(logged("Frontend monitoring loop ended"));
    EXPECT_TRUE(opens().empty());
    EXPECT_EQ(spawner.shellLines().front(), frontendCheckPipeline());
}

// Two results are queued per row: the check that finds the app missing and the one made after the
// restart. The exit status of the open command decides the first message and the second check
// decides the other.
TEST_F(FrontendMonitorTest, AMissingAppIsOpenedForTheConsoleUserAndCheckedTenSecondsLater) {
    struct Case {
        int openStatus;
        int recheckStatus;
        const char* openLine;
        const char* resultLine;
    };
    const Case cases[] = {
        {0, 0, "Frontend started successfully for user: jane", "Frontend successfully restarted"},
        {1, 1, "Failed to start frontend for user: jane", "Frontend restart failed, will retry next cycle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resultLine);
        spawner.queueShellOutcome(exitsWith(1));
        spawner.queueShellOutcome(exitsWith(c.recheckStatus));
        // A fresh executor for each row makes the count of runs below belong to that row alone.
        // The guard puts it in place of the fixture's executor until the row ends.
        platform::RecordingCommandExecutor rowExecutor;
        const platform::ScopedCommandExecutor rowInstalled(rowExecutor);
        platform::ProgramExecution opened;
        opened.exitCode = c.openStatus;
        rowExecutor.answerProgram("/usr/bin/sudo", opened);
        // The one free sleep is the ten-second pause after the start. The second check follows it,
        // and then the first one-second step is held, which gives the periods 10 s and 1 s.
        runUntilHeld(1);

        EXPECT_TRUE(logged("Frontend is NOT running (exit code: 1)"));
        EXPECT_TRUE(logged("Frontend not running, attempting to restart"));
        EXPECT_TRUE(logged("Attempting to start frontend application"));
        EXPECT_TRUE(logged(c.openLine));
        EXPECT_TRUE(logged(c.resultLine));
        EXPECT_EQ(sleeps->periods(), (std::vector<std::chrono::milliseconds>{10s, 1s}));
        const auto runs = rowExecutor.programRuns();
        // A failed restart is not repeated in the same pass, so one run is expected in both rows.
        ASSERT_EQ(runs.size(), 1u);
        const std::vector<std::string> argv{"/usr/bin/sudo", "-u", "jane", "/usr/bin/open", "/Applications/VarnSecure.app"};
        EXPECT_EQ(runs.front().argv, argv);
    }
}

TEST_F(FrontendMonitorTest, WithProtectionOffAMissingAppIsOnlyReported) {
    protectionOn = false;
    spawner.queueShellOutcome(exitsWith(1));
    // With no free sleep the first one is held. It is a one-second step and not the ten-second
    // pause, which shows that no start was tried.
    runUntilHeld(0);
    EXPECT_TRUE(logged("Frontend not running but protection disabled (uninstall in progress) \xE2\x80\x94 skipping relaunch"));
    EXPECT_FALSE(logged("Attempting to start frontend application"));
    EXPECT_TRUE(opens().empty());
    EXPECT_EQ(sleeps->periods(), std::vector<std::chrono::milliseconds>{1s});
}

// Three different reasons for no user: root owns the console, its owner has no entry in the user
// database, or the owner cannot be read. Each has its own log line and none starts a program.
TEST_F(FrontendMonitorTest, NoStartWithoutAUserAtTheConsole) {
    struct Case {
        std::optional<uid_t> owner;
        const char* line;
    };
    const Case cases[] = {
        {0, "No valid console user found: root"},
        {4000, "No valid console user found: "},  // an owner the user database does not know
        {std::nullopt, "Failed to get console user"},
    };
    for (const Case& c : cases) {
        console.setConsoleOwner(c.owner);
        // Called directly on the test's thread; the monitoring loop is not started.
        monitor(0).startFrontend();
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
    EXPECT_TRUE(opens().empty());
}

// The name holds blanks, a semicolon, command substitutions and both kinds of quotes. It has to
// arrive unchanged as the third argument, neither split nor quoted.
TEST_F(FrontendMonitorTest, AUserNameWithBlanksAndShellCharactersReachesSudoAsOneArgument) {
    const std::string hostile = "jane doe; touch /tmp/owned $(id) `id` 'q' \"dq\"";
    console.addUser({hostile, 502});
    console.setConsoleOwner(502);
    monitor(0).startFrontend();
    ASSERT_EQ(opens().size(), 1u);
    const std::vector<std::string> argv{"/usr/bin/sudo", "-u", hostile, "/usr/bin/open", "/Applications/VarnSecure.app"};
    EXPECT_EQ(opens().front().argv, argv);
    EXPECT_TRUE(executor.commandLines().empty());  // never through a shell
}

// A check that gives no answer is taken as "still running", because opening the app again while ps
// is merely slow would act on no evidence. The child is killed and the loop goes on with its usual
// wait.
TEST_F(FrontendMonitorTest, AHangingCheckIsKilledAfterTwoSecondsAndCountsAsRunning) {
    spawner.queueShellOutcome(hangs());
    // Each poll is followed by a 10 ms sleep, and these use up the free ones. The first one-second
    // step of the wait between passes is then held.
    runUntilHeld(FrontendMonitor::kCheckPolls);
    EXPECT_EQ(spawner.pollCount(), FrontendMonitor::kCheckPolls);
    EXPECT_EQ(spawner.killed(), std::vector<pid_t>{4242});
    EXPECT_TRUE(logged("Frontend check timed out (ps slow under load) \xE2\x80\x94 assuming STILL running, NOT relaunching,"));
    EXPECT_EQ(sleeps->periods(), joined(repeated(10ms, FrontendMonitor::kCheckPolls), {1s}));
    EXPECT_TRUE(opens().empty());
}

TEST_F(FrontendMonitorTest, ASlowCheckThatEndsInTimeIsAnswered) {
    Outcome slow = exitsWith(0);
    // 199 polls find the child running, with a sleep after each, and poll 200 gets the answer: the
    // last one before the time limit.
    slow.pollsRunning = 199;
    spawner.queueShellOutcome(slow);
    // The call runs on the test's own thread, where nothing would end a held sleep, so there are
    // far more free sleeps than the 199 needed.
    EXPECT_TRUE(monitor(1000).isFrontendRunning());
    EXPECT_TRUE(spawner.killed().empty());
    EXPECT_EQ(sleeps->periods(), repeated(10ms, 199));
}

// Only a timeout is taken as running. A failed fork, a child ended by a signal, a lost child and a
// failed wait all mean "not running", each with its own log line.
TEST_F(FrontendMonitorTest, FailedChecksCountAsNotRunning) {
    struct Case {
        Outcome outcome;
        const char* line;
    };
    // Exit code 127 is what a shell returns for a command it cannot find; it is treated like an
    // ordinary "not found" from the filters.
    const Case cases[] = {
        {forkFails(EAGAIN), "Fork failed in isFrontendRunning()"},
        {endsAs({ChildPoll::State::Signalled, 0, 0}), "Child process exited abnormally"},
        {endsAs({ChildPoll::State::NoChild, 0, ECHILD}), "No child process found"},
        {endsAs({ChildPoll::State::WaitFailed, 0, EINVAL}), "waitpid error: Invalid argument"},
        {exitsWith(127), "Frontend is NOT running (exit code: 127)"},
    };
    FrontendMonitor& subject = monitor(1000);
    for (const Case& c : cases) {
        spawner.queueShellOutcome(c.outcome);
        EXPECT_FALSE(subject.isFrontendRunning()) << c.line;
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
}

// The exception must not end the thread. The thirty-second pause is the free sleep, the next pass
// gets the spawner's default answer, and its first one-second step is held.
TEST_F(FrontendMonitorTest, AnExceptionInAPassCostsAThirtySecondPause) {
    spawner.queueShellOutcome(throws("ps exploded"));
    runUntilHeld(1);
    EXPECT_TRUE(logged("Error in frontend monitor: ps exploded"));
    // The pass's fifteen-second wait is skipped; the next pass checks again.
    EXPECT_EQ(sleeps->periods(), (std::vector<std::chrono::milliseconds>{30s, 1s}));
    EXPECT_EQ(spawner.shellLines().size(), 2u);
}

TEST_F(FrontendMonitorTest, StopEndsEveryWaitOfTheRealClockAtOnce) {
    // Each of the monitor's waits on the system clock, reached once its line is logged: the
    // back-off, the settle time after a start, the wait between passes and a check's polls.
    struct Case {
        std::vector<Outcome> checks;
        const char* reached;
    };
    // Each row is stopped in a different wait, in the order named above. The hanging check has no
    // line of its own, so its row waits for the line that starts the loop.
    const Case cases[] = {
        {{throws("boom")}, "Error in frontend monitor: boom"},
        {{exitsWith(1), exitsWith(0)}, "Frontend started successfully for user: jane"},
        {{exitsWith(0)}, "Frontend is running (ps check, Zeph excluded)"},
        {{hangs()}, "Frontend monitoring loop started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reached);
        for (const Outcome& outcome : c.checks) spawner.queueShellOutcome(outcome);
        // The log and the spawner are shared by all rows and keep what earlier rows left. Counting
        // first makes the waits below look for something new.
        const std::size_t reachedBefore = log.count(c.reached);
        const std::size_t checksBefore = spawner.shellLines().size();
        // The empty sleep function makes the monitor wait on the system clock.
        FrontendMonitor subject({[] { return true; }, spawner, console, {}});
        subject.startMonitoring();
        ASSERT_TRUE(log.waitFor(c.reached, reachedBefore + 1, kLimit));
        // In the last row the awaited line is logged before the check starts, so the test also
        // waits until the check has been spawned.
        ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return spawner.shellLines().size() > checksBefore; }, kLimit));
        // Stopping on a second thread turns a stop that sits out its wait into a failed check: the
        // limit of 5 s is shorter than the ten-second and thirty-second pauses.
        auto stopped = std::async(std::launch::async, [&] { subject.stopMonitoring(); });
        EXPECT_EQ(stopped.wait_for(kLimit), std::future_status::ready);
    }
}

// The pipeline's filters, run by the real shell over canned process-list lines.
TEST(FrontendCheckPipeline, CountsOnlyTheAppItself) {
    const std::string app = "jane  812  0.3  1.1 /Applications/VarnSecure.app/Contents/MacOS/VarnSecure";
    const std::string extension =
        "root  99  0.0  0.2 /Library/SystemExtensions/1A/com.varn.zeph.systemextension/Contents/MacOS/zeph";
    const std::string bundled = "root  98  0.0  0.2 /Applications/VarnSecure.app/Contents/Library/Zeph.bundle/zeph";
    const std::string inExtension =
        "root  97  0.0  0.2 /Applications/VarnSecure.app/Contents/Library/SystemExtensions/x.systemextension/x";
    // A search for the app has the app's path in its own command line and would find itself if the
    // filters did not drop it.
    const std::string search = "jane  700  0.0  0.0 grep /Applications/VarnSecure.app";
    const std::string other = "jane  701  0.0  0.0 /Applications/Other.app/Contents/MacOS/Other";
    // `running` is the expected answer: true when at least one line is left after the filters,
    // which the pipeline reports as exit code 0.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool running;
    };
    const Case cases[] = {
        {"the app", {other, app}, true},
        {"nothing of the app", {other, extension}, false},
        {"the agent's bundle inside the app", {bundled}, false},
        {"a system extension inside the app", {inExtension}, false},
        {"a search for the app", {search}, false},
        {"the app among everything excluded", {search, bundled, inExtension, app, extension}, true},
        {"an empty list", {}, false},
    };
    zeph::testing::TempRoot root;
    platform::PosixProcessSpawner spawner;
    for (const Case& c : cases) {
        const std::string listing = root.path() + "/ps.txt";
        {
            // The inner block closes the file before the shell starts to read it; truncating
            // removes the lines of the row before.
            std::ofstream out(listing, std::ios::trunc);
            for (const auto& line : c.lines) out << line << '\n';
        }
        // The argument replaces the command that lists the processes, so the real filters run over
        // the prepared lines.
        const platform::SpawnResult check = spawner.forkShell(frontendCheckPipeline("cat '" + listing + "'"));
        ASSERT_EQ(check.error, 0);
        ChildPoll end;
        // The lambda keeps the result of the poll that saw the end, because a finished child can
        // be collected only once and a later poll would no longer find it.
        ASSERT_TRUE(zeph::testing::ChildProcess::waitFor(
            [&] { return (end = spawner.poll(check.pid)).state != ChildPoll::State::Running; }, kLimit));
        ASSERT_EQ(end.state, ChildPoll::State::Exited) << c.name;
        EXPECT_EQ(end.exitCode == 0, c.running) << c.name;
    }
}

// --- a relocated root: its own console, user database and tools -------------------------------

class RelocatedRootTest : public ::testing::Test {
protected:
    // The root gets a user database with just two entries and a console file. Whoever owns that
    // file counts as the user at the console.
    RelocatedRootTest() {
        root.writeFile("/etc/passwd", "root:x:0:0::/var/root:/bin/sh\njane:x:501:20:Jane:/Users/jane:/bin/zsh\n");
        console = root.writeFile("/dev/console", "");
    }

    zeph::testing::TempRoot root;
    std::string console;
};

TEST_F(RelocatedRootTest, TheConsoleAndTheUserDatabaseAreTheRootsOwn) {
    platform::SystemConsoleUser users(root.path());
    // Giving a file to another user takes root rights, so this test has to run as root.
    ASSERT_EQ(::chown(console.c_str(), kJane, 20), 0);
    EXPECT_EQ(users.consoleOwner(), std::optional<uid_t>(kJane));
    ASSERT_TRUE(users.userById(kJane));
    EXPECT_EQ(users.userById(kJane)->name, "jane");
    ASSERT_TRUE(users.userByName("jane"));
    EXPECT_EQ(users.userByName("jane")->uid, kJane);
    EXPECT_FALSE(users.userById(4000));    // not in the root's database, whatever the machine has
    EXPECT_FALSE(users.userByName("nobody"));

    // The files are removed after `users` was built, so these checks show that each lookup goes to
    // the files again.
    std::filesystem::remove(console);
    EXPECT_FALSE(users.consoleOwner());
    std::filesystem::remove(root.at("/etc/passwd"));
    // Uid 0 was in the removed file and exists on practically every machine, so an empty answer
    // proves that the machine's own database is not used instead.
    EXPECT_FALSE(users.userById(0));
}

TEST_F(RelocatedRootTest, TheRootsConsoleUserGetsTheAppBackThroughTheRootsSudoAndOpen) {
    ASSERT_EQ(::chown(console.c_str(), kJane, 20), 0);
    // The tools are copied into the root's own /usr/bin, where the monitor must find them in place
    // of the machine's programs.
    for (const char* tool : {"sudo", "open"}) {
        const std::string place = root.at(std::string("/usr/bin/") + tool);
        std::filesystem::create_directories(std::filesystem::path(place).parent_path());
        std::filesystem::copy_file(std::string(MAC_TOOLS_DIR) + "/" + tool, place,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(::chmod(place.c_str(), 0755), 0);
    }
    // The app writes down how it was started.
    const std::string app = root.writeFile("/Applications/VarnSecure.app/Contents/MacOS/VarnSecure",
                                           "#!/bin/sh\necho \"$HOME|$VARN_ROOT|$SUDO_USER|$QT_QPA_PLATFORM\" > \"$VARN_ROOT/started.tmp\"\n"
                                           "mv \"$VARN_ROOT/started.tmp\" \"$VARN_ROOT/started\"\n");
    ASSERT_EQ(::chmod(app.c_str(), 0755), 0);
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};

    platform::SystemConsoleUser users(root.path());
    platform::RecordingProcessSpawner spawner;
    // No recording executor is installed in this test, so the start really runs the copied sudo
    // and open. The recording spawner would only serve the running check, which is not made here.
    FrontendMonitor monitor({[] { return true; }, spawner, users, {}});
    monitor.startFrontend();

    // The script writes to started.tmp and then renames it. Once this file exists its line is
    // complete, so the test cannot read half of it.
    const std::string started = root.path() + "/started";
    // sudo, open and the app are three programs started in turn: a loaded machine may take a while.
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return std::filesystem::exists(started); }, 30s));
    std::ifstream in(started);
    std::string line;
    std::getline(in, line);
    // The fields are those the script prints: home, root, calling user and display platform. The
    // home is /Users/jane from the root's user database, with the root's path in front.
    EXPECT_EQ(line, root.path() + "/Users/jane|" + root.path() + "|jane|offscreen");
    EXPECT_TRUE(std::filesystem::exists(root.path() + "/app/app.pid"));
    EXPECT_EQ(log.count("Frontend started successfully for user: jane at line "), 1u);
}

// Under a relocated root the check reads the process table for this root's copy of the app: a copy
// of another root, named alike, is not this root's app. No process-list pipeline runs.
TEST_F(RelocatedRootTest, TheCheckFindsOnlyThisRootsCopyOfTheApp) {
    const std::optional<std::string> executable = trayapp::executableOfThisRoot();
    ASSERT_TRUE(executable);
    // The app's file does not exist yet, which weakly_canonical allows. Links in the temporary
    // path have to be resolved on both sides for the two to be equal.
    EXPECT_EQ(*executable, std::filesystem::weakly_canonical(root.at(zeph::paths::kTrayAppExecutable)).string());
    zeph::testing::TempRoot otherRoot;
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    platform::SystemConsoleUser users(root.path());
    platform::RecordingProcessSpawner spawner;
    // The last argument makes the monitor look for this executable in the process table instead of
    // running the pipeline.
    FrontendMonitor monitor({[] { return true; }, spawner, users, {}, executable});

    // Three stages follow: no copy runs, then one from another root, then this root's own. Only
    // the last counts as running, so the "NOT running" line is expected twice.
    EXPECT_FALSE(monitor.isFrontendRunning());
    // A copy of sleep at the app's path gives a process with the right executable path without
    // needing the app itself.
    const auto others = zeph::testing::runCopyOf("/bin/sleep", otherRoot.at(zeph::paths::kTrayAppExecutable), {"60"}, kLimit);
    ASSERT_TRUE(others);
    EXPECT_FALSE(monitor.isFrontendRunning());
    EXPECT_EQ(log.count("Frontend is NOT running (no process of " + *executable + ") at line "), 2u);
    const auto ours = zeph::testing::runCopyOf("/bin/sleep", root.at(zeph::paths::kTrayAppExecutable), {"60"}, kLimit);
    ASSERT_TRUE(ours);
    EXPECT_TRUE(monitor.isFrontendRunning());
    EXPECT_EQ(log.count("Frontend is running (process table, this root's app) at line "), 1u);
    EXPECT_TRUE(spawner.shellLines().empty());
}

TEST_F(RelocatedRootTest, OpenRefusesWhatIsNotAnAppBundle) {
    const std::string open = std::string(MAC_TOOLS_DIR) + "/open";
    // The first target is no .app at all, the second leaves /Applications through "..", and the
    // third has a fitting name but does not exist in this root.
    for (const char* target : {"/tmp/x", "/Applications/../etc.app", "/Applications/Nothing.app"}) {
        zeph::testing::ChildProcess::Options options;
        options.args = {open, target};
        options.env = {"ZEPH_ROOT=" + root.path(), "SUDO_USER=jane"};
        zeph::testing::ChildProcess child(options);
        const zeph::testing::ExitStatus status = child.wait(kLimit);
        ASSERT_TRUE(status.exited) << target;
        EXPECT_EQ(status.code, 1) << target;
    }
    // A successful start leaves this file behind, as the test of the restart shows, so its absence
    // means that nothing was started.
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/app/app.pid"));
}

}  // namespace
