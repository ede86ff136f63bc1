#pragma once
// Starts the real daemon as a child process under a temporary root, with its OS-log lines in a
// file of their own, for the whole-process tests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FileText.h"
#include "TempRoot.h"
#include "paths/ZephPaths.h"

namespace zeph_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zeph::testing::ChildProcess;
using zeph::testing::ExitStatus;
using zeph::testing::TempRoot;

inline bool runningAsRoot() { return ::geteuid() == 0; }

// How long a start may take. The Endpoint Security set-up reads every process of the machine,
// which on a machine loaded with builds and other test runs takes far longer than when quiet.
inline constexpr auto kStartLimit = 120s;

class ZephProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside the root, which is private to root: the daemon may run as another user.
        bootstrapLogPath = (fs::temp_directory_path() / ("zeph-bootstrap-" + std::to_string(::getpid()) + ".log")).string();
        { std::ofstream(bootstrapLogPath, std::ios::trunc).flush(); }
        ::chmod(bootstrapLogPath.c_str(), 0666);
    }

    void TearDown() override { fs::remove(bootstrapLogPath); }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> extraEnv = {}, std::optional<uid_t> uid = {},
                                        bool withoutPermissionOverride = false) {
        return startUnder(root.path(), std::move(extraEnv), uid, withoutPermissionOverride);
    }

    std::unique_ptr<ChildProcess> startUnder(const std::string& rootPath, std::vector<std::string> extraEnv = {},
                                             std::optional<uid_t> uid = {}, bool withoutPermissionOverride = false) {
        ChildProcess::Options options;
        options.args = {ZEPH_BINARY};
        options.env = {"ZEPH_ROOT=" + rootPath, "ZEPH_BOOTSTRAP_LOG_FILE=" + bootstrapLogPath,
                       // The daemon installs its own crash handler; the sanitizer must not take it over.
                       "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0"};
        options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
        if (uid) {
            options.uid = *uid;
            options.gid = *uid;
        }
        options.withoutPermissionOverride = withoutPermissionOverride;
        return std::make_unique<ChildProcess>(options);
    }

    std::string generalLog() const { return root.readFile(zeph::paths::kGeneralLog); }
    std::string bootstrapLog() const { return zeph::testing::readWholeFile(bootstrapLogPath); }
    bool waitForStarted() const { return waitForStartedUnder(root.path()); }
    static bool waitForStartedUnder(const std::string& rootPath) {
        const std::string log = rootPath + std::string(zeph::paths::kGeneralLog);
        return ChildProcess::waitFor(
            [&] { return zeph::testing::readWholeFile(log).find("ZEPH Service Started Successfully") != std::string::npos; },
            kStartLimit);
    }

    TempRoot root;
    std::string bootstrapLogPath;
};

}  // namespace zeph_process_test
