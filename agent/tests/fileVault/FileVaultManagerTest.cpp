// FileVault enforcement: status parsing, the policy read, the monitoring thread on a fake clock,
// the console user, real enable scripts under the temp root and the recovery-key escrow.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../dc/CapturedLog.h"
#include "../varn/RecordedReporting.h"
#include "FileVaultManager.h"
#include "FileVaultRecoveryKey.h"
#include "TempRoot.h"
#include "log.h"
#include "notifier/RecordingNoticeSink.h"
#include "paths/ZephPaths.h"
#include "platform/clock/FakeClock.h"
#include "platform/command/RecordingCommandExecutor.h"
#include "platform/user/FakeConsoleUser.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zeph::testing::CapturedLog;

// Real-time ceiling for the waits on other threads and processes. A wait ends as soon as its
// condition holds, so only a failing test spends the full five seconds.
constexpr auto kLimit = 5000ms;
// The key tests plant this value and afterwards search logs, events, reports and notices for it,
// so no expected text outside the escrow record may contain it.
const std::string kKey = "K7Q2-ZX9P-4HTA-88WM-Q0L1-PP3E";

platform::CommandExecution answer(std::string output, int exitCode = 0) {
    return {.started = true, .exitCode = exitCode, .output = std::move(output), .waitStatus = {}};
}

// Takes json rather than bool so that a test can put a value of the wrong type in the flag:
// requiring("true") stores a string and requiring(1) a number.
json requiring(const json& enabled) { return json{{"GLOBAL_POLICIES", {{"DISK_ENCRYPTION_POLICY", {{"enabled", enabled}}}}}}; }

// Binary mode keeps NUL bytes intact, which the wipe check compares one for one. A file that
// cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Polls in real time, independent of the fake clock. The condition is tried before the deadline is
// looked at, so it runs at least once, and a false return means it was still unmet after kLimit.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Shared set-up: alice (501) owns the console, policy requires encryption, and commands and
// notices go to recorders. Each guard is declared after the object it refers to, so it is
// destroyed first. Managers live in the test bodies and are gone before these members, which their
// callbacks read through `this`.
class FileVaultTest : public ::testing::Test {
protected:
    FileVaultTest() {
        console.addUser({"alice", 501});
        console.addUser({"root", 0});
        console.setConsoleOwner(501);
    }

    // The policy and user id callbacks read the fixture's members when called, so a test can
    // change either after the manager exists. The last part is the uid of the test process, which
    // also creates the script files under the temp root.
    std::unique_ptr<FileVaultManager> makeManager() {
        // The session name differs from the console account "alice", so a check on a report's
        // source shows which of the two was used.
        FileVaultFacts facts{
            .userName = [] { return std::string("alice-session"); },
            .userId = [this] { return userId; },
            .appVersion = [] { return std::string("9.1.0"); },
            .os = [] { return std::string("macOS 14.4"); },
            .hwUniqueId = [] { return std::string("HW-UNIQUE-1"); },
        };
        return std::make_unique<FileVaultManager>(
            FileVaultParts{clock, console, [this] { return policy; }, std::move(facts), ::getuid()});
    }

    // The enable script under the temp root: `body` after a line that records SUDO_USER.
    std::string installScript(const std::string& body, mode_t mode = 0755) {
        // SUDO_USER is expanded by the running script, not by the test. The marker is written
        // before `body`, so it exists even when the body kills the shell, and printf adds no
        // newline, so its content equals the user name exactly.
        const std::string path = root.writeFile(zeph::paths::kFileVaultScript,
                                                "#!/bin/sh\nprintf '%s' \"$SUDO_USER\" > \"" + marker() + "\"\n" + body + "\n");
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Doubles as proof of execution: the file's presence shows that the script started, its
    // absence that it was refused.
    std::string marker() const { return root.path() + "/script-ran"; }
    std::string keyPath() const { return root.at(zeph::paths::kFileVaultRecoveryKeyPlist); }
    std::string writeKeyFile(const std::string& content) { return root.writeFile(zeph::paths::kFileVaultRecoveryKeyPlist, content); }

    zeph::testing::TempRoot root;
    platform::FakeClock clock;
    platform::FakeConsoleUser console;
    RecordingNoticeSink sink;
    ScopedNoticeSink sinkGuard{sink};
    platform::RecordingCommandExecutor commands;
    platform::ScopedCommandExecutor commandsGuard{commands};
    json policy = requiring(true);
    // Empty by default, in which case reports name the session user as their source; a non-empty
    // id takes that place.
    std::string userId;
};

// --- status and policy -------------------------------------------------------------------------

TEST_F(FileVaultTest, StatusOutputsClassify) {
    struct Case {
        const char* name;
        std::optional<std::string> output;  // nothing: the shell did not start
        FileVaultStatus status;
        std::string message;
    };
    // The deferred case holds both the "Off" line and the deferral line, so it fails if "Off" is
    // matched first. The last two cases share UNKNOWN but differ in message: one command ran and
    // printed nothing, the other never started.
    const std::vector<Case> cases = {
        {"on", "FileVault is On.\n", FileVaultStatus::ON, "FileVault is enabled"},
        {"deferred with off", "FileVault is Off.\nDeferred enablement appears to be active for user 'alice'.\n",
         FileVaultStatus::DEFERRED, "FileVault enablement is deferred"},
        {"off", "FileVault is Off.\n", FileVaultStatus::OFF, "FileVault is disabled"},
        {"empty", "", FileVaultStatus::UNKNOWN, "FileVault status unknown: "},
        {"not started", std::nullopt, FileVaultStatus::UNKNOWN, "Failed to execute fdesetup status"},
    };
    const auto manager = makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every command that starts gets exit code 1, yet "on" must still give ON: the
        // classification rests on the output and not on the exit code.
        commands.queueResult(c.output ? answer(*c.output, 1) : platform::CommandExecution{.started = false, .exitCode = -1, .output = {}, .waitStatus = {}});
        std::string message;
        EXPECT_EQ(manager->checkFileVaultStatus(message), c.status);
        EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(commands.commandLines().front(), "/usr/bin/fdesetup status 2>&1");
}

// The flag must be a JSON boolean. The text "true", the number 1, an absent section and a document
// that is an array all count as not required, without an exception leaving applyPolicy.
TEST_F(FileVaultTest, OnlyABooleanTrueRequiresEncryption) {
    struct Case {
        const char* name;
        json document;
        bool required;
    };
    const std::vector<Case> cases = {
        {"true", requiring(true), true},
        {"false", requiring(false), false},
        {"text", requiring("true"), false},
        {"number", requiring(1), false},
        {"no global policies", json{{"DEVICE_CONTROL_POLICY", json::object()}}, false},
        {"not an object", json::array(), false},
    };
    const auto manager = makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        policy = c.document;
        // Cases that do not require encryption leave this answer in the queue. All queued answers
        // are the same, so a leftover cannot change a later case. "On" also keeps the required
        // case from prompting.
        commands.queueResult(answer("FileVault is On.\n"));
        // A new capture for each case, so the counts below cover one applyPolicy call only.
        CapturedLog log(LOGGER);
        manager->applyPolicy();
        EXPECT_TRUE(log.has(std::string("[info] Disk encryption required: ") + (c.required ? "true" : "false")));
        // The status is looked at only when encryption is required.
        EXPECT_EQ(log.count("FileVault status: ON"), c.required ? 1u : 0u);
    }
}

// --- the monitoring thread ---------------------------------------------------------------------

class FileVaultMonitorTest : public FileVaultTest {
protected:
    // Without a console owner every prompt falls back to `who`, gets nothing and stops before the
    // script. That leaves exactly one `who` line per prompt, which is what prompts() counts.
    void SetUp() override {
        installScript("exit 0");
        // Answered by prefix, so the queued answers stay reserved for the status command and keep
        // their order pass by pass.
        commands.answerLinesStartingWith("who", answer(""));  // no console user: every prompt fails fast
        console.setConsoleOwner(std::nullopt);
    }

    // Starts the thread and lets it reach its first wait.
    void start(FileVaultManager& manager) {
        // The thread has to be in its wait before the clock moves; an advance made earlier would
        // not count towards that wait. Call this before the first passAfter.
        std::string error;
        ASSERT_TRUE(manager.initialize(error)) << error;
        ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    }

    // One pass after `wait`, ending with the thread back asleep.
    void passAfter(std::chrono::seconds wait) {
        // Queue the status answer before calling this, because the thread asks for it as soon as
        // it wakes. Returning only once it sleeps again means the pass's commands and reports can
        // be checked without a race.
        clock.advance(wait);
        ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    }

    // Relies on SetUp having removed the console owner: with a regular owner a prompt would not
    // run `who` and would go uncounted.
    std::size_t prompts() const {
        std::size_t count = 0;
        for (const auto& line : commands.commandLines()) count += line.starts_with("who") ? 1 : 0;
        return count;
    }
};

// The thread runs and wakes three times, first after 30 s and then every 300 s, but without the
// requirement it must not even ask for the status.
TEST_F(FileVaultMonitorTest, NotRequiredChecksNothing) {
    policy = requiring(false);
    const auto manager = makeManager();
    manager->applyPolicy();
    start(*manager);
    passAfter(30s);
    passAfter(300s);
    passAfter(300s);
    EXPECT_TRUE(commands.commandLines().empty());
    EXPECT_TRUE(sink.reports().empty());
}

TEST_F(FileVaultMonitorTest, OneIncidentPerOffPeriodAndAPromptEveryPass) {
    userId = "user-77";
    const auto manager = makeManager();
    // Used up by applyPolicy itself; each answer queued after start() belongs to the pass that
    // follows it.
    commands.queueResult(answer("FileVault is On.\n"));
    manager->applyPolicy();  // required; on, so nothing is prompted yet
    start(*manager);

    commands.queueResult(answer("FileVault is Off.\n"));
    passAfter(30s);
    commands.queueResult(answer("FileVault is Off.\n"));
    passAfter(5min);
    commands.queueResult(answer("FileVault is Off.\n"));
    passAfter(5min);
    // Three passes saw "Off": each one prompts, but only the first reports, because the later two
    // belong to the same off period.
    EXPECT_EQ(prompts(), 3u);
    ASSERT_EQ(sink.sentReports().size(), 1u);
    const ReportingInfo incident = sink.sentReports()[0];
    EXPECT_EQ(incident.incident_time, "2024-01-01 00:00:00.000");
    // With a user id set, the source is that id and not "alice-session".
    EXPECT_EQ(incident.source, "user-77");
    EXPECT_EQ(incident.endpoint, "HW-UNIQUE-1");
    EXPECT_EQ(incident.policy, "Protection Weakened: FileVault Disabled");
    EXPECT_EQ(incident.destination, "FileVault disk encryption is OFF on the endpoint");
    EXPECT_EQ(incident.channel, 4u);
    EXPECT_EQ(incident.action, ACTION_BLOCK);
    EXPECT_EQ(incident.detected_by, "9.1.0");
    EXPECT_EQ(incident.application_name, "macOS 14.4");
    EXPECT_EQ(incident.report_type, REPORT_TYPE{4});

    // Deferred neither ends nor starts a period; on ends it, off again starts a new one.
    commands.queueResult(answer("Deferred enablement appears to be active for user 'alice'.\n"));
    passAfter(5min);
    commands.queueResult(answer("FileVault is Off.\n"));
    passAfter(300s);
    EXPECT_EQ(sink.sentReports().size(), 1u);
    commands.queueResult(answer("FileVault is On.\n"));
    passAfter(5min);
    commands.queueResult(answer("FileVault is Off.\n"));
    passAfter(300s);
    ASSERT_EQ(sink.sentReports().size(), 2u);
    // The three earlier prompts, plus one for "Off" after the deferral and one for "Off" after
    // "On". The deferred and the "On" passes add none.
    EXPECT_EQ(prompts(), 5u);
}

// Nothing advances the clock after the 300 s wait begins, so shutdown has to interrupt the wait
// itself. Both log lines must be there once it returns, which means the thread has already ended
// by then.
TEST_F(FileVaultMonitorTest, ShutdownEndsALongWaitAtOnce) {
    policy = requiring(false);
    const auto manager = makeManager();
    manager->applyPolicy();
    start(*manager);
    passAfter(30s);  // now in a 300 s wait
    CapturedLog log(LOGGER);
    manager->shutdown();
    EXPECT_TRUE(log.has("[info] FileVault monitoring thread stopped"));
    EXPECT_TRUE(log.has("[info] FileVault Manager shut down"));
}

// --- console user ------------------------------------------------------------------------------

TEST_F(FileVaultTest, ConsoleUserFromTheOwnerOrTheWhoFallback) {
    struct Case {
        const char* name;
        std::optional<uid_t> owner;
        std::string who;  // what the fallback prints
        bool found;
        std::string user;
        bool fellBack;
    };
    // An owner with uid 0 is not taken directly and leads to `who`, yet "root" is accepted when
    // `who` names it. If `who` prints nothing, the root owner is not used as a last resort.
    // "mallory" fails because the fixture never added that account.
    const std::vector<Case> cases = {
        {"regular owner", 501, "", true, "alice", false},
        {"root owner, who says root", 0, "root\n", true, "root", true},
        {"root owner, who says alice", 0, "alice\n", true, "alice", true},
        {"neither", 0, "", false, "", true},
        {"no owner, unknown name", std::nullopt, "mallory\n", false, "", true},
    };
    const auto manager = makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate executor per case starts the command count at zero and discards the answer
        // that the regular-owner case never asks for.
        platform::RecordingCommandExecutor who;
        platform::ScopedCommandExecutor guard(who);
        who.queueResult(answer(c.who));
        console.setConsoleOwner(c.owner);
        CapturedLog log(LOGGER);
        std::string user, error;
        uid_t uid = 12345;
        EXPECT_EQ(manager->getConsoleUser(user, uid, error), c.found);
        if (c.found) {
            EXPECT_EQ(user, c.user);
        }
        // A regular owner settles the question without any command; in the other cases the
        // fallback runs exactly once, whether or not it finds a user.
        EXPECT_EQ(who.commandLines().size(), c.fellBack ? 1u : 0u);
        if (c.fellBack) {
            EXPECT_EQ(who.commandLines()[0], "who | grep console | awk '{print $1}' | head -1");
        }
        if (!c.found) {
            EXPECT_EQ(error, "Could not detect console user");
            EXPECT_TRUE(log.has("[error] Could not detect console user"));
        }
    }
}

// --- the enable script -------------------------------------------------------------------------

TEST_F(FileVaultTest, ScriptExitsGiveTheirMessages) {
    struct Case {
        const char* body;
        bool result;
        std::string message;
    };
    // Exit 0 does not prove that encryption was turned on, and its message says so. `kill -9 $$`
    // makes the shell kill itself, which leaves a signal instead of an exit code and so needs its
    // own message.
    const std::vector<Case> cases = {
        {"exit 0", true, "FileVault enable script completed successfully (user may have cancelled or FileVault already enabled)"},
        {"exit 2", false, "FileVault script failed after max attempts, deferred mode active"},
        {"exit 3", false, "FileVault script exited with code: 3"},
        {"kill -9 $$", false, "FileVault script terminated abnormally"},
    };
    // A value inherited from the environment, as under sudo, would make the closing check
    // meaningless: that one shows that SUDO_USER is set for the script only and never stays in
    // this process.
    ASSERT_EQ(std::getenv("SUDO_USER"), nullptr);
    const auto manager = makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ::unlink(marker().c_str());
        // The marker was removed just before, so the "alice" read below can only come from this
        // case's run.
        installScript(c.body);
        std::string message;
        EXPECT_EQ(manager->runEnableScriptInUserSession("alice", 501, message), c.result);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(readAll(marker()), "alice");
    }
    EXPECT_EQ(std::getenv("SUDO_USER"), nullptr);
}

// The daemon blocks its stop signals in every thread and may ignore others; the script must start
// with nothing blocked and nothing ignored, so a stop of its session can end it.
TEST_F(FileVaultTest, TheScriptStartsWithEverySignalUnblockedAndAtItsDefault) {
    sigset_t stops;
    sigemptyset(&stops);
    // A child inherits the mask of the thread that starts it, and ignored signals stay ignored
    // across exec. Blocking these three and ignoring SIGPIPE therefore gives the script something
    // to inherit unless the manager resets both.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stops, &before), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);

    const std::string masks = root.path() + "/script-signals";
    // The shell blocks every signal around its own forks, so a forked reader could catch it inside
    // that window; exec makes the reader the script's own process, whose masks are the ones checked.
    installScript("exec grep -E '^(SigBlk|SigIgn):' /proc/self/status > \"" + masks + "\"");
    const auto manager = makeManager();
    std::string message;
    // The result is kept and checked only after the signal state has been restored, so a check
    // that ends the test early cannot leave later tests with blocked or ignored signals.
    const bool ran = manager->runEnableScriptInUserSession("alice", 501, message);

    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_TRUE(ran) << message;
    // The file holds two lines of label and mask, with SigBlk ahead of SigIgn as the kernel prints
    // them, so four word reads take it apart.
    std::istringstream lines(readAll(masks));
    std::string blockedLabel, blocked, ignoredLabel, ignored;
    lines >> blockedLabel >> blocked >> ignoredLabel >> ignored;
    // Signal n is bit n-1. If the mask leaked through, SIGHUP (1), SIGINT (2) and SIGTERM (15)
    // would show up as 4003 at the end.
    EXPECT_EQ(blockedLabel + blocked, "SigBlk:0000000000000000");
    // Signals 1 to 31; the C library keeps two real-time signals of its own ignored.
    ASSERT_EQ(ignoredLabel, "SigIgn:");
    // The constant keeps bits 0 to 30, which are signals 1 to 31. An inherited SIGPIPE (13) would
    // leave 0x1000 here.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffULL, 0u) << ignored;
}

// Both cases must end alike: the call fails, one text appears as the returned message, in the log
// and as a single reported event, and the marker shows that not even the script's first line ran.
TEST_F(FileVaultTest, UntrustedOrMissingScriptsAreRefusedAndNotRun) {
    auto reports = std::make_shared<varn::RecordedEvents>();
    ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
    const auto manager = makeManager();
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "writable by others");
        // The recorder is shared by both cases, so it is emptied for the count of one to hold in
        // each.
        reports->clear();
        const std::string path = installScript("exit 0", 0777);
        ::chmod(path.c_str(), 0777);  // past the umask
        if (missing) ::unlink(path.c_str());
        CapturedLog log(LOGGER);
        std::string message;
        EXPECT_FALSE(manager->runEnableScriptInUserSession("alice", 501, message));
        EXPECT_TRUE(message.starts_with("FileVault script is not trusted: ")) << message;
        EXPECT_TRUE(log.has("[error] " + message));
        EXPECT_FALSE(exists(marker()));
        const auto events = reports->all();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].message, message);
    }
    varn_test::stopRecordedReporting();
}

TEST_F(FileVaultTest, ApplyingThePolicyDoesNotWaitForTheUser) {
    // These files form a handshake between test and script: the script creates `started`, waits
    // for `release`, then creates `finished`.
    const std::string started = root.path() + "/started";
    const std::string release = root.path() + "/release";
    const std::string finished = root.path() + "/finished";
    // Waits (at most 20 s) until the test releases it.
    installScript("touch \"" + started + "\"\ni=0\nwhile [ ! -e \"" + release + "\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\ntouch \"" + finished + "\"\nexit 0");
    // "Off" under a policy that requires encryption makes applyPolicy prompt; alice owns the
    // console, so the prompt gets as far as the script.
    commands.queueResult(answer("FileVault is Off.\n"));
    CapturedLog log(LOGGER);
    auto manager = makeManager();
    // If this call waited for the script, `release` would not exist yet and the script would run
    // out its 20 s and create `finished`, which the check below would catch.
    manager->applyPolicy();
    // applyPolicy has returned and the script is running: it cannot end before the release.
    ASSERT_TRUE(eventually([&] { return exists(started); }));
    EXPECT_FALSE(exists(finished));
    // The temporary stream closes at the end of the statement; the script tests only for the
    // file's existence, not its content.
    std::ofstream(release).put('x');
    manager.reset();  // joins the prompt queue; the log is read only afterwards
    EXPECT_EQ(log.count("[info] Initial FileVault prompt completed: FileVault enable script completed successfully"), 1u);
}

// --- the recovery key --------------------------------------------------------------------------

class FileVaultKeyTest : public FileVaultTest {
protected:
    void SetUp() override {
        installScript("exit 0");
        ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
    }
    // Runs after every test of this fixture, including those that never submit a key. The sink's
    // recoveryKeys() are left out on purpose, as the escrow record is the one place where the key
    // belongs.
    void TearDown() override {
        varn_test::stopRecordedReporting();
        // Nothing anywhere carries the key.
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
        for (const auto& event : reports->all()) EXPECT_EQ(event.message.find(kKey), std::string::npos);
        for (const auto& report : sink.reports()) {
            for (const std::string& field : {report.source, report.policy, report.destination, report.filename, report.application_name}) {
                EXPECT_EQ(field.find(kKey), std::string::npos);
            }
        }
        for (const auto& notice : sink.notices()) EXPECT_EQ(notice.find(kKey), std::string::npos);
    }

    // The manager is destroyed on return, before TearDown searches the recorders. The result is
    // that of the script: a missing or unreadable key does not turn it into a failure.
    bool run(std::string& message) {
        const auto manager = makeManager();
        return manager->runEnableScriptInUserSession("alice", 501, message);
    }

    std::shared_ptr<varn::RecordedEvents> reports = std::make_shared<varn::RecordedEvents>();
    CapturedLog log{LOGGER};
};

TEST_F(FileVaultKeyTest, TheKeyIsEscrowedAndTheFileWipedThroughEveryName) {
    // Upper-case tags, a lower-case name and blanks and line breaks around both name and value:
    // the key must be found and trimmed all the same.
    const std::string content = "<?xml version=\"1.0\"?>\n<plist><dict>\n<KEY> recoverykey </KEY>\n<string>\n  " + kKey +
                                "  \n</string>\n</dict></plist>\n";
    const std::string path = writeKeyFile(content);
    const std::string otherName = root.path() + "/other-name";
    // A hard link is a second name for the same data. Deleting the original path alone would leave
    // the key readable here, so this name shows whether the content itself was overwritten.
    ASSERT_EQ(::link(path.c_str(), otherName.c_str()), 0);
    userId = "";
    std::string message;
    EXPECT_TRUE(run(message));
    ASSERT_EQ(sink.recoveryKeys().size(), 1u);
    const DiskRecoveryInfo record = sink.recoveryKeys()[0];
    EXPECT_EQ(record.recovery_key, kKey);
    EXPECT_EQ(record.endpoint, "HW-UNIQUE-1");
    EXPECT_EQ(record.source, "alice-session");
    EXPECT_TRUE(log.has("[info] Recovery key submitted: Queued recovery key for endpoint=HW-UNIQUE-1, source=alice-session"));
    EXPECT_FALSE(exists(path));
    // The same number of bytes, all zero: the file is overwritten in place at full length, not
    // merely cut short.
    EXPECT_EQ(readAll(otherName), std::string(content.size(), '\0'));
}

// Having no key file is a normal outcome, logged as info, whereas a file that is present but
// cannot be parsed is logged as an error.
TEST_F(FileVaultKeyTest, WithoutAFileTheRunStillSucceeds) {
    std::string message;
    EXPECT_TRUE(run(message));
    EXPECT_TRUE(sink.recoveryKeys().empty());
    EXPECT_TRUE(log.has("[info] Recovery key not submitted: Recovery key plist not present at " + keyPath() + " (no key to submit)"));
}

TEST_F(FileVaultKeyTest, FilesWithoutAParsableKeyAreRemoved) {
    struct Case {
        const char* name;
        std::string content;
    };
    // The first file holds the key text under a different name. The second has a well-formed entry
    // at its very start, but the padding alone is as long as the limit, so the file exceeds it and
    // is refused for its size.
    const std::vector<Case> cases = {
        {"no match", "<plist><dict><key>OtherKey</key><string>" + kKey + "</string></dict></plist>"},
        {"over 64 KiB", "<key>RecoveryKey</key><string>" + kKey + "</string>" + std::string(kMaxRecoveryKeyFileSize, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeKeyFile(c.content);
        std::string message;
        EXPECT_TRUE(run(message));
        EXPECT_TRUE(log.has("[error] Could not parse RecoveryKey from plist: " + path));
        // A file that yields no key is removed as well, since it may still contain one in a form
        // the parser does not recognise.
        EXPECT_FALSE(exists(path));
    }
    EXPECT_TRUE(sink.recoveryKeys().empty());
}

TEST(RecoveryKeyPattern, FindsTheFirstKeyWithoutSurroundingBlanks) {
    EXPECT_EQ(parseRecoveryKey("<key>RecoveryKey</key><string>A-B</string>"), std::optional<std::string>("A-B"));
    // Case is ignored, blanks are allowed between the elements, and the first of two entries wins:
    // "A-B" and not "C".
    EXPECT_EQ(parseRecoveryKey("<key>RECOVERYKEY</key>\n\t<string>\tA-B \n</string><key>RecoveryKey</key><string>C</string>"),
              std::optional<std::string>("A-B"));
    // An empty value counts as no key, so a blank record is never produced from it.
    EXPECT_EQ(parseRecoveryKey("<key>RecoveryKey</key><string></string>"), std::nullopt);
    EXPECT_EQ(parseRecoveryKey(""), std::nullopt);
}

}  // namespace
