// Starts the real daemon under a temporary root and checks what it leaves behind: its log files,
// its OS-log lines, its standard error and its exit status.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
// GCC 12 reports a false "may be used uninitialized" inside <regex> at -O1.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include <nlohmann/json.hpp>

#include "ZephProcessRig.h"

namespace {

using namespace zeph_process_test;

constexpr uid_t kNobody = 65534;

TEST_F(ZephProcess, StartsAsRootWritesItsLogsAndStopsOnSigterm) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    auto zeph = start();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();

    const struct {
        std::string_view file;
        std::string firstLineBanner;
    } logs[] = {
        {zeph::paths::kGeneralLog, "...........................ZEPH Info............................."},
        {zeph::paths::kDeviceControlLog, "...........................DeviceControl InfoDemo............................."},
        {zeph::paths::kAppControlLog, "...........................AppControl InfoDemo............................."},
        {zeph::paths::kDlpLog, "...........................Dlp InfoDemo............................."},
        {zeph::paths::kSelfProtectionLog, "...........................SelfProtection InfoDemo............................."},
    };
    const std::regex pattern(R"(^\[\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}:\d{3} msSinceLastMsg: \d+\] \[thread \d+\] \[info\] \[[^:\]]+:\d+\] )");
    for (const auto& log : logs) {
        const std::string text = root.readFile(log.file);
        EXPECT_NE(text.find(log.firstLineBanner + "\n \n"), std::string::npos) << log.file << ":\n" << text;
        EXPECT_TRUE(std::regex_search(text, pattern)) << log.file;
        struct stat st {};
        ASSERT_EQ(::stat(root.at(log.file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << log.file;
    }
    EXPECT_EQ(root.readFile(zeph::paths::kEventsLog).substr(0, 23), "{\"key\":\"value\"} \nnull \n");

    const std::string general = generalLog();
    EXPECT_NE(general.find("All logging systems initialized successfully"), std::string::npos);
    EXPECT_NE(general.find("Protection State: ENABLED"), std::string::npos);
    EXPECT_NE(general.find("Crash handlers registered successfully"), std::string::npos);
    EXPECT_NE(general.find("Background threads started successfully"), std::string::npos);
    EXPECT_NE(general.find("Endpoint Security initialized successfully"), std::string::npos);
    EXPECT_EQ(root.readFile(zeph::paths::kProtectionStateFile), std::string(1, '\x01'));

    zeph->signal(SIGTERM);
    const ExitStatus status = zeph->wait(20s);
    EXPECT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0);
    const std::string err = zeph->stderrText();
    EXPECT_NE(err.find("[INFO] Received shutdown signal, cleaning up..."), std::string::npos) << err;
    EXPECT_NE(err.find("[INFO] Cleanup complete, exiting."), std::string::npos) << err;
    EXPECT_NE(generalLog().find("Notification sent to frontend to stop the application"), std::string::npos);
}

TEST_F(ZephProcess, ASecondStopSignalDuringTheStopPathEndsWithOne) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    auto zeph = start();
    ASSERT_TRUE(waitForStarted());
    zeph->signal(SIGINT);
    ASSERT_TRUE(ChildProcess::waitFor([&] { return zeph->stderrText().find("Received shutdown signal") != std::string::npos; },
                                      10s));
    zeph->signal(SIGTERM);  // the stop path is still waiting on the app for 500 ms
    const ExitStatus status = zeph->wait(20s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(zeph->stderrText().find("Cleanup complete"), std::string::npos);
}

TEST_F(ZephProcess, CrashSignalsWriteABacktraceAndExitWith128PlusTheSignal) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    for (int sig : {SIGSEGV, SIGABRT}) {
        auto zeph = start();
        ASSERT_TRUE(waitForStarted());
        zeph->signal(sig);
        const ExitStatus status = zeph->wait(20s);
        EXPECT_TRUE(status.exited) << "signal " << sig;
        EXPECT_EQ(status.code, 128 + sig);
        const std::string err = zeph->stderrText();
        EXPECT_NE(err.find("[FATAL] Application crashed with signal: " + std::to_string(sig) + "\n"), std::string::npos)
            << err;
        EXPECT_NE(err.find("[BACKTRACE] Stack trace:\n"), std::string::npos);
        fs::remove_all(root.at("/Library"));
    }
}

TEST_F(ZephProcess, AsNonRootWithLoggingAvailableTheRootCheckEndsItWithOne) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to drop to another user";
    ::chmod(root.path().c_str(), 0755);
    const std::string logDir = root.at(zeph::paths::kLogDir);
    fs::create_directories(logDir);
    for (fs::path p = logDir; p.string().size() > root.path().size(); p = p.parent_path()) ::chmod(p.c_str(), 0777);

    auto zeph = start({}, kNobody);
    const ExitStatus status = zeph->wait(30s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_NE(generalLog().find("FATAL: Varn must run as root for tamper protection to function"), std::string::npos);
    EXPECT_NE(bootstrapLog().find("error: FATAL: Varn not running as root (euid != 0) \xE2\x80\x94 tamper protection cannot "
                                  "function; exiting"),
              std::string::npos)
        << bootstrapLog();
    EXPECT_FALSE(fs::exists(root.at(zeph::paths::kProtectionStateFile)));
}

TEST_F(ZephProcess, AsNonRootWithoutALogFolderTheLoggersEndItWithOne) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to drop to another user";
    auto zeph = start({}, kNobody);  // the temporary root itself is private to root
    const ExitStatus status = zeph->wait(30s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    const std::string osLog = bootstrapLog();
    EXPECT_NE(osLog.find("Log init failed for 'EventsLoggerName': "), std::string::npos) << osLog;
    EXPECT_NE(osLog.find("FATAL: failed to initialize logging systems"), std::string::npos) << osLog;
}

struct FatalCase {
    const char* name;
    std::function<void(const TempRoot&)> arrange;
    std::vector<std::string> env;
};

TEST_F(ZephProcess, FatalStartUpStepsExitWithOne) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const FatalCase cases[] = {
        {"log folder is a file",
         [](const TempRoot& r) { r.writeFile("/Library/Logs/VarnSecure/zeph_logs", "not a folder"); }, {}},
        {"no folder for the state file",
         [](const TempRoot& r) {
             fs::remove_all(r.at("/private/tmp"));
             r.writeFile("/private/tmp", "not a folder");
         },
         {}},
        {"Endpoint Security refuses the client", [](const TempRoot&) {}, {"ZEPH_ES_SIMULATOR_NEW_CLIENT=3"}},
    };
    for (const FatalCase& c : cases) {
        fs::remove_all(root.at("/Library"));
        fs::remove_all(root.at("/private/tmp"));
        fs::create_directories(root.at("/private/tmp"));
        c.arrange(root);
        auto zeph = start(c.env);
        const ExitStatus status = zeph->wait(30s);
        EXPECT_TRUE(status.exited) << c.name << " signal " << status.signal;
        EXPECT_EQ(status.code, 1) << c.name << "\n" << zeph->stderrText();
    }
}

// A brand-new empty folder is a new Mac: the daemon makes what it needs there and starts.
TEST_F(ZephProcess, StartsOnAFreshEmptyRoot) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string fresh = zeph::testing::makeTempDir("zeph-fresh-root");
    auto zeph = startUnder(fresh);
    ASSERT_TRUE(waitForStartedUnder(fresh)) << zeph->stderrText() << bootstrapLog();
    struct stat info {};
    ASSERT_EQ(::stat((fresh + "/private/tmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 01777u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_TRUE(fs::exists(fresh + std::string(zeph::paths::kProtectionStateFile)));
    zeph->signal(SIGTERM);
    const ExitStatus status = zeph->wait(20s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    fs::remove_all(fresh);
}

TEST_F(ZephProcess, LoadsTheScanExclusionsOfDbJsonAtStartUp) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    root.writeFile(zeph::paths::kDbJson, R"({"prescan": {"enabled": false},
        "skip_paths": {"prefix_paths": ["/Users/Shared"], "suffix_patterns": [".tmp", ".swp"],
                       "wildcard_paths": ["*/node_modules/"]}})");
    auto zeph = start();
    ASSERT_TRUE(waitForStarted()) << zeph->stderrText() << bootstrapLog();
    EXPECT_NE(generalLog().find("Prescan config loaded — prefixes: 1, suffixes: 2, wildcards: 1"), std::string::npos)
        << generalLog();
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(20s).code, 0);
}

TEST_F(ZephProcess, ASecondDaemonOnOneRootExitsWithOneAndLeavesTheFirstAlone) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    auto first = start();
    ASSERT_TRUE(waitForStarted());
    struct stat socketBefore {};
    ASSERT_EQ(::stat(root.at(zeph::paths::kXpcServiceSocket).c_str(), &socketBefore), 0);

    auto second = start();
    const ExitStatus secondStatus = second->wait(30s);
    EXPECT_TRUE(secondStatus.exited);
    EXPECT_EQ(secondStatus.code, 1);
    EXPECT_NE(generalLog().find("another ZEPH daemon is already running on this root"), std::string::npos);

    // The first still serves from the same socket and stops as usual.
    struct stat socketAfter {};
    ASSERT_EQ(::stat(root.at(zeph::paths::kXpcServiceSocket).c_str(), &socketAfter), 0);
    EXPECT_EQ(socketAfter.st_ino, socketBefore.st_ino);
    EXPECT_EQ(::kill(first->pid(), 0), 0);
    first->signal(SIGTERM);
    const ExitStatus firstStatus = first->wait(20s);
    EXPECT_TRUE(firstStatus.exited);
    EXPECT_EQ(firstStatus.code, 0);
}

// Odd local files never stop or hold start-up: a folder or a named pipe where a server file or
// the trusted-time file belongs counts as a missing file.
TEST_F(ZephProcess, AFolderOrAPipeAtALocalFileDoesNotStopStartUp) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string_view files[] = {zeph::paths::kServerConfigJson, zeph::paths::kFeatureJson, zeph::paths::kTokenJson,
                                      zeph::paths::kManifestJson,     zeph::paths::kAppJson,     zeph::paths::kDbJson,
                                      zeph::paths::kTrustedTimeFile};
    for (const bool pipe : {false, true}) {
        for (const std::string_view file : files) {
            SCOPED_TRACE(std::string(file) + (pipe ? " as a pipe" : " as a folder"));
            fs::remove_all(root.at("/Library/Logs"));
            fs::remove_all(root.at(zeph::paths::kServerFilesDir));
            fs::remove_all(root.at("/var/lib/varn"));
            const std::string place = root.at(file);
            fs::create_directories(fs::path(place).parent_path());
            if (pipe) {
                ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
            } else {
                fs::create_directories(place);
            }
            auto zeph = start();
            ASSERT_TRUE(waitForStarted()) << zeph->stderrText() << bootstrapLog();
            zeph->signal(SIGTERM);
            const ExitStatus status = zeph->wait(20s);
            EXPECT_TRUE(status.exited);
            EXPECT_EQ(status.code, 0);
        }
    }
}

}  // namespace

namespace {

using namespace zeph_process_test;

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

struct ExpectedOutcome {
    const char* type;
    const char* answer;
    nlohmann::json value;  // the flags or the result; null for no answer
};

// The outcomes file holds exactly these answers, in order.
void expectOutcomes(const std::string& outcomesFile, const std::vector<ExpectedOutcome>& expected) {
    const auto lines = jsonLines(zeph::testing::readWholeFile(outcomesFile));
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].dump());
        EXPECT_EQ(lines[i]["type"], expected[i].type);
        EXPECT_EQ(lines[i]["answer"], expected[i].answer);
        EXPECT_EQ(lines[i]["refused"], nlohmann::json::array());
        const std::string answer = expected[i].answer;
        if (answer == "flags") {
            EXPECT_EQ(lines[i]["flags"], expected[i].value);
        } else if (answer == "auth") {
            EXPECT_EQ(lines[i]["result"], expected[i].value);
        }
        if (answer != "none") {
            EXPECT_EQ(lines[i]["answered"], true);
        }
    }
}

// Events fed to the simulated service from a file once the client has subscribed: the answers the
// daemon gave are written to the outcomes file, a bad line is skipped.
TEST_F(ZephProcess, ReplaysEventsFromAFileAndRecordsTheAnswers) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string input = root.writeFile(
        "/replay.jsonl",
        R"({"type": "AUTH_OPEN", "file": "/Users/alice/notes.txt", "fflag": 3, "process": {"path": "/usr/bin/vim", "pid": 4001, "uid": 501}}
{"type": "AUTH_OPEN", "file": "/Library/Preferences/com.apple.security.FDE/state.plist", "process": {"path": "/usr/bin/vim", "pid": 4001, "uid": 501}}
{"type": "NO_SUCH_TYPE"}
{"type": "AUTH_SIGNAL", "sig": 9, "target": {"path": "/Library/Application Support/zeph/zeph", "pid": 80, "team_id": "V4RNTEAM01", "signing_id": "com.varn.zeph"}, "process": {"path": "/usr/bin/killall", "pid": 4002}}
{"type": "AUTH_SIGNAL", "sig": 30, "target": {"path": "/Library/Application Support/zeph/zeph", "pid": 80, "team_id": "V4RNTEAM01", "signing_id": "com.varn.zeph"}, "process": {"path": "/usr/bin/killall", "pid": 4002}}
{"type": "NOTIFY_EXIT", "process": {"path": "/usr/bin/true", "pid": 4003}}
)");
    const std::string outcomes = root.at("/outcomes.jsonl");
    auto zeph = start({"ZEPH_ES_SIMULATOR_REPLAY=" + input, "ZEPH_ES_SIMULATOR_OUTCOMES=" + outcomes});
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return jsonLines(zeph::testing::readWholeFile(outcomes)).size() == 5; }, 20s))
        << zeph::testing::readWholeFile(outcomes);
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(20s).code, 0) << zeph->stderrText();
    EXPECT_NE(zeph->stderrText().find("es replay: line 3 skipped: unknown type \"NO_SUCH_TYPE\""), std::string::npos)
        << zeph->stderrText();

    expectOutcomes(outcomes, {
                                 {"AUTH_OPEN", "flags", 3},
                                 {"AUTH_OPEN", "flags", 0},        // a FileVault component
                                 {"AUTH_SIGNAL", "auth", "deny"},   // SIGKILL to the agent
                                 {"AUTH_SIGNAL", "auth", "allow"},  // SIGUSR1 is not guarded
                                 {"NOTIFY_EXIT", "none", nullptr},
                             });
}

// Self-protection of the running daemon: events come through a pipe whose writer stays open, so
// the stop must not wait for the replay; signals that would end a process by default come from
// the test itself.
TEST_F(ZephProcess, SelfProtectionHoldsAgainstTheStateFileFoldersMountsAndStraySignals) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string pipe = root.at("/replay.fifo");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string outcomes = root.at("/outcomes.jsonl");
    auto zeph = start({"ZEPH_ES_SIMULATOR_REPLAY=" + pipe, "ZEPH_ES_SIMULATOR_OUTCOMES=" + outcomes});
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    int writer = -1;  // opens once the replay reads the pipe
    ASSERT_TRUE(ChildProcess::waitFor([&] { return (writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 20s));
    const auto send = [&](const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    const auto answered = [&](std::size_t count) {
        return ChildProcess::waitFor([&] { return jsonLines(zeph::testing::readWholeFile(outcomes)).size() >= count; }, 20s);
    };

    send(R"({"type": "AUTH_OPEN", "file": "/private/tmp/.zeph_protection_state", "fflag": 3, "process": {"path": "/usr/bin/python3", "pid": 5001, "uid": 0}})");
    send(R"({"type": "AUTH_RENAME", "source": "/Library/Application Support", "dir": "/tmp", "name": "moved", "process": {"path": "/bin/mv", "pid": 5002, "uid": 0}})");
    send(R"({"type": "AUTH_MOUNT", "from": "/dev/disk9s1", "on": "/Library/Application Support/zeph", "fstype": "msdos", "process": {"path": "/sbin/mount", "pid": 5003, "uid": 0}})");
    ASSERT_TRUE(answered(3)) << zeph::testing::readWholeFile(outcomes);

    for (const int sig : {SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) zeph->signal(sig);
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            const std::string log = generalLog();
            return log.find("Received signal " + std::to_string(SIGUSR1) + " (SIGUSR1); ignored") != std::string::npos &&
                   log.find("Received signal " + std::to_string(SIGUSR2) + " (SIGUSR2); ignored") != std::string::npos;
        },
        20s))
        << generalLog() << zeph->stderrText();
    // Still running, and still answering.
    send(R"({"type": "AUTH_UNLINK", "target": "/Library/Application Support/zeph/zeph", "process": {"path": "/bin/rm", "pid": 5004, "uid": 0}})");
    ASSERT_TRUE(answered(4)) << zeph->stderrText();
    EXPECT_EQ(root.readFile(zeph::paths::kProtectionStateFile), std::string(1, '\x01'));

    // The writer stays open: the stop does not wait for more events.
    zeph->signal(SIGTERM);
    const ExitStatus status = zeph->wait(20s);
    EXPECT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0) << zeph->stderrText();
    ::close(writer);

    expectOutcomes(outcomes, {
                                 {"AUTH_OPEN", "flags", 0},       // a stranger's write open of the state file
                                 {"AUTH_RENAME", "auth", "deny"},  // a folder above the agent's
                                 {"AUTH_MOUNT", "auth", "deny"},   // over the agent's folder
                                 {"AUTH_UNLINK", "auth", "deny"},  // after the signals
                             });
}

}  // namespace
