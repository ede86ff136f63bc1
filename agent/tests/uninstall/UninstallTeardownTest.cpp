// The uninstall teardown under a temporary root: the script checked before the defences go down,
// the wrapper run by real bash (its 5 s pause stubbed out), the files it works with created fresh,
// and the defences restored when the uninstall cannot start.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../varn/RecordedReporting.h"
#include "FileText.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "UninstallTeardown.h"
#include "UnixSocket/TrustedPath.h"
#include "XpcTestRig.h"
#include "dc/Dc.h"
#include "paths/ZephPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using uninstall::ScriptKind;
using uninstall::WrapperPaths;
using uninstall::WrapperSpawner;
using zeph::testing::readWholeFile;

constexpr std::int64_t kNow = 1'700'000'000;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// --- the wrapper's text -----------------------------------------------------------------------

TEST(UninstallWrapper, HoldsTheStepsForTheSelectedScriptWithEveryPathQuoted) {
    const WrapperPaths paths{"/tmp/w.sh", "/tmp/c.sh", "/tmp/p.log"};
    const std::string head =
        "#!/bin/bash\n"
        "# VarnSecure Uninstall Wrapper\n"
        "echo '[$(date)] Uninstall starting in 5 seconds...' > \"/tmp/p.log\"\n"
        "sleep 5\n"
        "echo '[$(date)] Zeph should be exited by now' >> \"/tmp/p.log\"\n";
    const std::string tail =
        "echo '[$(date)] Uninstall process completed successfully' >> \"/tmp/p.log\"\n"
        "echo '[$(date)] Cleaning up wrapper script...' >> \"/tmp/p.log\"\n"
        "rm -f \"/tmp/w.sh\"\n";
    EXPECT_EQ(uninstall::wrapperScript(ScriptKind::Fallback, "/usr/local/bin/u.sh", paths),
              head +
                  "echo '[$(date)] Running fallback uninstall script...' >> \"/tmp/p.log\"\n"
                  "bash \"/usr/local/bin/u.sh\" >> \"/tmp/p.log\" 2>&1\n" +
                  tail);
    EXPECT_EQ(uninstall::wrapperScript(ScriptKind::Primary, "/Applications/V.app/u.sh", paths),
              head +
                  "echo '[$(date)] Copying script to temp location...' >> \"/tmp/p.log\"\n"
                  "cp \"/Applications/V.app/u.sh\" \"/tmp/c.sh\"\n"
                  "chmod +x \"/tmp/c.sh\"\n"
                  "echo '[$(date)] Running copied uninstall script...' >> \"/tmp/p.log\"\n"
                  "bash \"/tmp/c.sh\" >> \"/tmp/p.log\" 2>&1\n"
                  "echo '[$(date)] Cleaning up temp script...' >> \"/tmp/p.log\"\n"
                  "rm -f \"/tmp/c.sh\"\n" +
                  tail);
}

// --- the teardown -----------------------------------------------------------------------------

// Everything the teardown does to the daemon, in order, in one list.
class CallLog {
public:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingDc final : public Dc {
public:
    RecordingDc(std::string name, CallLog& calls) : Dc(std::move(name)), calls_(calls) {}
    void allowAll() override { calls_.add("allowAll " + moduleName()); }
    void printGlobalAction() override {}

private:
    CallLog& calls_;
};

// Records each start; runs the real spawner, or fails with a scripted error.
class SpawnerProbe final : public WrapperSpawner {
public:
    SpawnerProbe(CallLog& calls, std::shared_ptr<WrapperSpawner> real, int error = 0)
        : calls_(calls), real_(std::move(real)), error_(error) {}

    Result spawnDetached(const std::string& wrapperPath) override {
        calls_.add("spawn");
        wrapperPath_ = wrapperPath;
        wrapperText_ = readWholeFile(wrapperPath);
        struct stat facts {};
        ::lstat(wrapperPath.c_str(), &facts);
        wrapperMode_ = facts.st_mode;
        if (error_ != 0 || !real_) return {-1, error_};
        result_ = real_->spawnDetached(wrapperPath);
        return result_;
    }

    // Waits for the real child to end; false when it did not within the limit.
    bool waitForChild(std::chrono::milliseconds limit = 20s) {
        if (result_.pid <= 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(result_.pid, &status, WNOHANG) == result_.pid) return WIFEXITED(status);
            std::this_thread::sleep_for(10ms);
        }
        ::kill(result_.pid, SIGKILL);
        ::waitpid(result_.pid, nullptr, 0);
        return false;
    }

    std::string wrapperPath_;
    std::string wrapperText_;
    mode_t wrapperMode_ = 0;
    Result result_;

private:
    CallLog& calls_;
    std::shared_ptr<WrapperSpawner> real_;
    int error_;
};

class Teardown : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp);
        ::chmod(tmp.c_str(), 01777);  // as /tmp: anyone may create, nobody may replace another's file
        fs::create_directories(stubs);
        std::ofstream(stubs + "/sleep") << "#!/bin/sh\nexit 0\n";
        ::chmod((stubs + "/sleep").c_str(), 0755);
        ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
    }
    void TearDown() override {
        varn_test::stopRecordedReporting();
        fs::remove_all(stubs);
    }

    uninstall::TeardownDependencies dependencies(std::shared_ptr<WrapperSpawner> spawner) {
        uninstall::TeardownDependencies d;
        d.deviceModules = [this] {
            return std::vector<std::shared_ptr<Dc>>{std::make_shared<RecordingDc>("usb", calls), nullptr,
                                                    std::make_shared<RecordingDc>("webcam", calls)};
        };
        d.disableProtection = [this] { calls.add("disableProtection"); };
        d.restoreProtection = [this] { calls.add("restoreProtection"); };
        d.reapplyPolicies = [this] { calls.add("reapplyPolicies"); };
        d.releaseCamera = [this] { calls.add("releaseCamera"); };
        d.spawner = std::move(spawner);
        d.sleep = [this](std::chrono::milliseconds period) { calls.add("sleep " + std::to_string(period.count())); };
        d.wallNow = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
        d.flushErrorReports = [this](int ms) { calls.add("flush " + std::to_string(ms)); };
        d.exitProcess = [this](int status) { calls.add("exit " + std::to_string(status)); };
        d.trustedOwner = ::geteuid();
        return d;
    }

    // A real bash spawner whose `sleep` returns at once.
    std::shared_ptr<SpawnerProbe> realBash() {
        auto real = std::make_shared<uninstall::PosixSpawnWrapperSpawner>(
            std::vector<std::string>{"PATH=" + stubs + ":/usr/bin:/bin"});
        return std::make_shared<SpawnerProbe>(calls, real);
    }

    // An uninstall script that notes where it ran from and in which session.
    std::string placeScript(std::string_view fixedPath, mode_t mode = 0755) {
        const std::string path = root.writeFile(
            fixedPath, "echo \"ran from $0 in session $(awk '{print $6}' /proc/$$/stat)\" > \"" + marker + "\"\n");
        ::chmod(path.c_str(), mode);
        return path;
    }

    // The files in the temporary folder whose names start with `prefix` (a fixed path).
    std::vector<std::string> tmpFiles(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(tmp)) {
            if (startsWith(entry.path().string(), root.at(prefix))) found.push_back(entry.path().string());
        }
        return found;
    }

    std::vector<std::string> reportTexts() const {
        std::vector<std::string> texts;
        for (const auto& event : reports->all()) {
            texts.push_back(std::string(event.level == varn::Level::Error ? "error: " : "info: ") + event.message);
        }
        return texts;
    }

    zeph::testing::TempRoot root;
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    std::shared_ptr<varn::RecordedEvents> reports = std::make_shared<varn::RecordedEvents>();
    CallLog calls;
    std::string tmp = root.at(zeph::paths::kTmpDir);
    std::string marker = root.at("/marker");
    std::string stubs = fs::temp_directory_path().string() + "/zeph-stubs-" + std::to_string(::getpid());
};

const std::vector<std::string> kProgressLinesOfTheBundledScript = {
    "[$(date)] Uninstall starting in 5 seconds...",   "[$(date)] Zeph should be exited by now",
    "[$(date)] Copying script to temp location...",   "[$(date)] Running copied uninstall script...",
    "[$(date)] Cleaning up temp script...",           "[$(date)] Uninstall process completed successfully",
    "[$(date)] Cleaning up wrapper script...",
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(Teardown, TheBundledScriptRunsFromAFreshCopyInADetachedSessionAfterTheDaemonHasExited) {
    const std::string primary = placeScript(zeph::paths::kBundledUninstallScript);
    placeScript(zeph::paths::kFallbackUninstallScript);
    auto spawner = realBash();
    uninstall::UninstallTeardown(dependencies(spawner)).run("SET_UNINSTALL_FLAG from frontend");

    EXPECT_EQ(calls.all(), (std::vector<std::string>{"allowAll usb", "allowAll webcam", "disableProtection", "sleep 200",
                                                     "spawn", "sleep 2000", "releaseCamera", "flush 3000", "exit 0"}));
    EXPECT_TRUE(log.has("Dc module [1] is NULL..."));
    ASSERT_TRUE(spawner->waitForChild());

    const std::string wrapper = spawner->wrapperPath_;
    EXPECT_TRUE(startsWith(wrapper, root.at(zeph::paths::kUninstallWrapperPrefix) + std::to_string(kNow) + "_")) << wrapper;
    EXPECT_EQ(spawner->wrapperMode_ & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(spawner->wrapperMode_));
    const std::string marked = readWholeFile(marker);
    const std::string copyPrefix = root.at(zeph::paths::kUninstallCopyPrefix) + std::to_string(kNow) + "_";
    EXPECT_TRUE(startsWith(marked, "ran from " + copyPrefix)) << marked;
    EXPECT_NE(marked.find(" in session " + std::to_string(spawner->result_.pid) + "\n"), std::string::npos) << marked;

    // The wrapper removed the copy and itself; only the progress log stays.
    EXPECT_FALSE(fs::exists(wrapper));
    EXPECT_TRUE(tmpFiles(zeph::paths::kUninstallCopyPrefix).empty());
    const auto logs = tmpFiles(zeph::paths::kUninstallProgressLogPrefix);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(linesOf(readWholeFile(logs[0])), kProgressLinesOfTheBundledScript);
    EXPECT_TRUE(log.has("info: \xF0\x9F\x93\x8A Monitor progress: tail -f " + logs[0]));
    EXPECT_TRUE(log.has("\xE2\x9C\x85 Using primary script: " + primary));

    const std::string pid = std::to_string(spawner->result_.pid);
    EXPECT_EQ(reportTexts(),
              (std::vector<std::string>{
                  "info: [uninstall][backend] step 2/5: self-protection disabled + DC modules allowAll (SET_UNINSTALL_FLAG "
                  "from frontend)",
                  "info: [uninstall][backend] step 3/5: uninstall script selected (primary): " + primary,
                  "info: [uninstall][backend] step 4/5: wrapper created (" + wrapper +
                      "); launching directly as root (no osascript escalation)",
                  "info: [uninstall][backend] step 5/5: uninstall launched (detached session pid=" + pid +
                      "); Zeph will exit, uninstall continues in background",
              }));
}

TEST_F(Teardown, TheFallbackScriptRunsInPlaceWithoutACopy) {
    const std::string fallback = placeScript(zeph::paths::kFallbackUninstallScript);
    auto spawner = realBash();
    uninstall::UninstallTeardown(dependencies(spawner)).run("user removed: getconfig error_code 143/148");
    ASSERT_TRUE(spawner->waitForChild());

    EXPECT_EQ(calls.all().back(), "exit 0");
    EXPECT_TRUE(startsWith(readWholeFile(marker), "ran from " + fallback + " in session ")) << readWholeFile(marker);
    EXPECT_EQ(spawner->wrapperText_.find("cp "), std::string::npos);
    EXPECT_TRUE(tmpFiles(zeph::paths::kUninstallCopyPrefix).empty());
    const auto logs = tmpFiles(zeph::paths::kUninstallProgressLogPrefix);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(linesOf(readWholeFile(logs[0])),
              (std::vector<std::string>{"[$(date)] Uninstall starting in 5 seconds...",
                                        "[$(date)] Zeph should be exited by now",
                                        "[$(date)] Running fallback uninstall script...",
                                        "[$(date)] Uninstall process completed successfully",
                                        "[$(date)] Cleaning up wrapper script..."}));
    EXPECT_TRUE(log.has("\xE2\x9C\x85 Using fallback script: " + fallback));
}

// The daemon blocks its stop signals in every thread; the uninstall must still be stoppable.
TEST_F(Teardown, TheScriptStartsWithNoSignalBlockedOrIgnoredWhateverTheDaemonsThreadHas) {
    // What every command the script starts inherits (bash keeps an inherited mask and ignored
    // signals for its commands).
    const std::string script = root.writeFile(zeph::paths::kFallbackUninstallScript,
                                              "grep -E '^Sig(Blk|Ign)' /proc/self/status > \"" + marker + "\"\n");
    ::chmod(script.c_str(), 0755);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousHup {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previousHup), 0);

    auto spawner = realBash();
    std::thread daemonThread([&] {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, sig);
        ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        uninstall::UninstallTeardown(dependencies(spawner)).run("reason");
    });
    daemonThread.join();
    ::sigaction(SIGHUP, &previousHup, nullptr);
    ASSERT_TRUE(spawner->waitForChild());

    const std::vector<std::string> lines = linesOf(readWholeFile(marker));
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(startsWith(lines[0], "SigBlk:\t") && startsWith(lines[1], "SigIgn:\t")) << lines[0] << lines[1];
    EXPECT_EQ(std::stoull(lines[0].substr(8), nullptr, 16), 0u) << lines[0];
    // Signals 1 to 31; glibc starts every child with its own two internal signals (32, 33) ignored.
    EXPECT_EQ(std::stoull(lines[1].substr(8), nullptr, 16) & 0x7fffffffu, 0u) << lines[1];
}

TEST_F(Teardown, TheBundledScriptInTheStockApplicationsFolderOfTheAdminGroupIsUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to the admin group needs root";
    const std::string primary = placeScript(zeph::paths::kBundledUninstallScript);
    const std::string applications = root.at("/Applications");
    ASSERT_EQ(::chown(applications.c_str(), 0, trustedpath::kAdminGroupId), 0);
    ASSERT_EQ(::chmod(applications.c_str(), 0775), 0);
    auto spawner = realBash();
    uninstall::UninstallTeardown(dependencies(spawner)).run("reason");
    ASSERT_TRUE(spawner->waitForChild());
    EXPECT_TRUE(log.has("\xE2\x9C\x85 Using primary script: " + primary));

    // The same folder writable by any other group is refused.
    ASSERT_EQ(::chown(applications.c_str(), 0, trustedpath::kAdminGroupId + 1), 0);
    EXPECT_FALSE(trustedpath::checkFile(zeph::paths::kBundledUninstallScript, ::geteuid()).trusted);
}

TEST_F(Teardown, WithNoUsableScriptNothingIsSpawnedAndTheDefencesStayUp) {
    const struct {
        std::string name;
        std::function<void()> prepare;
        std::string refusal;  // the log names why an existing script was refused
    } cases[] = {
        {"none", [] {}, ""},
        {"bundled script writable by others", [&] { placeScript(zeph::paths::kBundledUninstallScript, 0757); },
         "is writable by group or others"},
        {"fallback in a folder others may write",
         [&] {
             placeScript(zeph::paths::kFallbackUninstallScript);
             ::chmod(root.at("/usr/local/bin").c_str(), 0775);
         },
         "/usr/local/bin is writable by group or others"},
        {"fallback of another user",
         [&] { ::chown(placeScript(zeph::paths::kFallbackUninstallScript).c_str(), 65534, 65534); },
         "is owned by uid 65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "fallback of another user" && ::geteuid() != 0) continue;
        fs::remove_all(root.at("/Applications"));
        fs::remove_all(root.at("/usr"));
        c.prepare();
        const std::size_t reportsBefore = reports->all().size();
        auto spawner = realBash();
        uninstall::UninstallTeardown(dependencies(spawner)).run("reason");

        EXPECT_TRUE(calls.all().empty());  // no module told to allow, protection never off
        EXPECT_TRUE(fs::is_empty(tmp));
        if (!c.refusal.empty()) {
            EXPECT_EQ(log.count(c.refusal), 1u);
        }
        const auto texts = reportTexts();
        ASSERT_EQ(texts.size(), reportsBefore + 1);
        EXPECT_EQ(texts.back(),
                  "error: [uninstall][backend] step 3/5 FAILED: no uninstall script found (bundled + fallback both "
                  "missing) \xE2\x80\x94 cleanup cannot proceed");
    }
    EXPECT_EQ(log.count("\xE2\x9D\x8C No uninstall script found!"), 4u);
}

TEST_F(Teardown, AnUntrustedBundledScriptGivesWayToATrustedFallback) {
    placeScript(zeph::paths::kBundledUninstallScript, 0775);
    const std::string fallback = placeScript(zeph::paths::kFallbackUninstallScript);
    auto spawner = std::make_shared<SpawnerProbe>(calls, nullptr, 0);
    uninstall::UninstallTeardown(dependencies(spawner)).run("reason");
    EXPECT_NE(spawner->wrapperText_.find("bash \"" + fallback + "\""), std::string::npos);
    EXPECT_EQ(log.count("Uninstall script " + root.at(zeph::paths::kBundledUninstallScript) + " refused"), 1u);
}

TEST_F(Teardown, AFailedStartRemovesItsFilesAndRestoresTheDefences) {
    placeScript(zeph::paths::kBundledUninstallScript);
    auto spawner = std::make_shared<SpawnerProbe>(calls, nullptr, ENOENT);
    uninstall::UninstallTeardown(dependencies(spawner)).run("reason");

    EXPECT_EQ(calls.all(), (std::vector<std::string>{"allowAll usb", "allowAll webcam", "disableProtection", "sleep 200",
                                                     "spawn", "restoreProtection", "reapplyPolicies"}));
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_TRUE(log.has("\xE2\x9D\x8C Failed to spawn uninstall wrapper: posix_spawn errno=2 (No such file or directory)"));
    EXPECT_EQ(reportTexts().back(),
              "error: [uninstall][backend] step 5/5 FAILED: posix_spawn errno=2 (No such file or directory) \xE2\x80\x94 "
              "app NOT uninstalled");
}

TEST_F(Teardown, WhenTheWrapperCannotBeCreatedTheDefencesAreRestored) {
    placeScript(zeph::paths::kBundledUninstallScript);
    fs::remove_all(tmp);
    auto spawner = std::make_shared<SpawnerProbe>(calls, nullptr, 0);
    uninstall::UninstallTeardown(dependencies(spawner)).run("reason");

    EXPECT_EQ(calls.all(), (std::vector<std::string>{"allowAll usb", "allowAll webcam", "disableProtection", "sleep 200",
                                                     "restoreProtection", "reapplyPolicies"}));
    EXPECT_EQ(reportTexts().back(),
              "error: [uninstall][backend] step 4/5 FAILED: wrapper could not be created \xE2\x80\x94 app NOT uninstalled");
}

TEST_F(Teardown, FilesAndLinksPlantedAtTheWellKnownNamesAreNeverWrittenThrough) {
    placeScript(zeph::paths::kBundledUninstallScript);
    const std::string victim = root.writeFile("/victim", "precious\n");
    const std::string stamp = std::to_string(kNow);
    const std::string planted[] = {
        root.at(zeph::paths::kUninstallWrapperPrefix) + stamp + ".sh",
        root.at(zeph::paths::kUninstallCopyPrefix) + stamp + ".sh",
        root.at(zeph::paths::kUninstallProgressLog),
    };
    fs::create_symlink(victim, planted[0]);
    fs::create_symlink(victim, planted[2]);
    std::ofstream(planted[1]) << "planted\n";

    auto spawner = realBash();
    uninstall::UninstallTeardown(dependencies(spawner)).run("reason");
    ASSERT_TRUE(spawner->waitForChild());

    EXPECT_EQ(readWholeFile(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(planted[0]));
    EXPECT_TRUE(fs::is_symlink(planted[2]));
    EXPECT_EQ(readWholeFile(planted[1]), "planted\n");
    for (const std::string& path : planted) EXPECT_EQ(spawner->wrapperText_.find(path + "\""), std::string::npos) << path;
    EXPECT_TRUE(startsWith(readWholeFile(marker), "ran from " + root.at(zeph::paths::kUninstallCopyPrefix) + stamp + "_"));
    EXPECT_EQ(calls.all().back(), "exit 0");
}

}  // namespace
