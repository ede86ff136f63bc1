// The real daemon and the installed tray app under one temporary root: the app is admitted and
// confirmed and receives the pushes of the daemon's first policy pass; the same program at another
// path is not admitted; when the daemon is gone the app closes while Full Disk Access is granted,
// and otherwise stays and links again once the daemon is back; the app signs in to the backend
// stand-in and the daemon stores the session it hands over; on a set-up Mac a withdrawn profile
// reaches the backend as an incident.
#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SampleBackend.h"
#include "platform/apps/ProcTable.h"
#include "SignedIn.h"
#include "ZephProcessRig.h"

namespace zeph_process_test {
namespace {

using zeph::testing::SampleBackend;

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class ZephWithApp : public ZephProcess {
protected:
    void SetUp() override {
        ZephProcess::SetUp();
        caFile = signIn(root, backend, "whole-process-token", "session=app");
        installBundle(root.at(zeph::paths::kTrayAppBundle));
        fs::create_directories(root.path() + "/Users/sample.user");
    }

    // `settings`: more members of the app's settings, each followed by a comma.
    void installBundle(const std::string& place, const std::string& settings = "") {
        fs::create_directories(fs::path(place).parent_path());
        fs::copy(VARN_APP_BUNDLE_DIR, place, fs::copy_options::recursive);
        fs::create_directories(place + "/Contents/Resources/assets/config");
        // Each copy logs to a file of its own beside it: a stop signal from elsewhere shows there.
        std::ofstream(place + "/Contents/Resources/assets/config/config.json")
            << "{" << settings << R"("logger": {"enabled": true, "path": {"macos_logger_path": ")" << place << R"(.log"}}})";
    }

    std::unique_ptr<ChildProcess> startApp(const std::string& executable, std::vector<std::string> env = {}) {
        return startAppUnder(root.path(), executable, std::move(env));
    }

    static std::unique_ptr<ChildProcess> startAppUnder(const std::string& rootPath, const std::string& executable,
                                                       std::vector<std::string> env = {}) {
        ChildProcess::Options options;
        options.args = {executable};
        options.env = {"VARN_ROOT=" + rootPath, "HOME=" + rootPath + "/Users/sample.user", "QT_QPA_PLATFORM=offscreen",
                       "ASAN_OPTIONS=detect_leaks=0"};
        options.env.insert(options.env.end(), env.begin(), env.end());
        return std::make_unique<ChildProcess>(options);
    }

    std::unique_ptr<ChildProcess> startDaemon() { return start({"ZEPH_CA_FILE=" + caFile}); }

    static bool printed(const ChildProcess& app, const std::string& line, std::size_t times = 1) {
        return ChildProcess::waitFor([&] { return countOf(app.stdoutText(), line) >= times; }, kStartLimit);
    }

    SampleBackend backend{ZEPH_SAMPLE_ORGANISATION_DIR, "localhost"};
    std::string caFile;
};

const std::string kConfirmed = "native onListen CONFIRMED";

TEST_F(ZephWithApp, TheInstalledAppIsAdmittedConfirmedAndGetsTheFirstPolicyPassesPushes) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    auto zeph = startDaemon();
    ASSERT_TRUE(waitForStarted()) << generalLog();
    auto app = startApp(root.at(zeph::paths::kTrayAppExecutable));
    ASSERT_TRUE(printed(*app, kConfirmed)) << app->stdoutText() << app->stderrText();
    EXPECT_TRUE(printed(*app, "RAW platform event received")) << app->stdoutText();
    EXPECT_TRUE(ChildProcess::waitFor(
        [&] { return app->stdoutText().find("XPC notification received") != std::string::npos ||
                     app->stderrText().find("update_app_json message") != std::string::npos; },
        60s))
        << app->stdoutText() << generalLog();
    // The pushed policy is read: the three features the sample organisation switches on.
    EXPECT_TRUE(ChildProcess::waitFor(
        [&] { return app->stderrText().find("Protection: app.json applied (3 feature(s) shown") != std::string::npos; }, 60s))
        << app->stderrText();

    // The same program at another path: the daemon closes its link at once.
    installBundle(root.path() + "/elsewhere/VarnSecure.app");
    auto stranger = startApp(root.path() + "/elsewhere/VarnSecure.app/Contents/MacOS/VarnSecure");
    EXPECT_TRUE(printed(*stranger, "resubscribe attempt 3 "))
        << stranger->stdoutText() << zeph::testing::readWholeFile(root.path() + "/elsewhere/VarnSecure.app.log");
    EXPECT_EQ(stranger->stdoutText().find(kConfirmed), std::string::npos);
    stranger->signal(SIGTERM);
    EXPECT_EQ(stranger->wait(30s).code, 0);

    // Granted, a daemon that is gone (killed, so its stop path does not end the app) closes the app.
    root.writeFile(zeph::paths::kFdaStatusFile, "1\n");
    zeph->signal(SIGKILL);
    zeph->wait(30s);
    const ExitStatus status = app->wait(60s);
    EXPECT_TRUE(status.exited) << status.signal;
    EXPECT_EQ(status.code, 0) << app->stdoutText();
    EXPECT_NE(app->stdoutText().find("backend_unavailable with FDA granted"), std::string::npos)
        << app->stdoutText() << zeph::testing::readWholeFile(root.at(zeph::paths::kTrayAppBundle) + ".log");
}

// Two Macs on one machine: the daemon stopping in one root ends that root's app, and the app of
// another root, the same program under the same name, runs on.
TEST_F(ZephWithApp, ADaemonStoppedInOneRootLeavesAnotherRootsAppRunning) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    TempRoot other;
    installBundle(other.at(zeph::paths::kTrayAppBundle));
    fs::create_directories(other.path() + "/Users/sample.user");
    const std::string othersExecutable = fs::weakly_canonical(other.at(zeph::paths::kTrayAppExecutable)).string();
    auto othersApp = startAppUnder(other.path(), othersExecutable);

    auto zeph = startDaemon();
    ASSERT_TRUE(waitForStarted()) << generalLog();
    auto app = startApp(root.at(zeph::paths::kTrayAppExecutable));
    ASSERT_TRUE(printed(*app, kConfirmed)) << app->stdoutText() << app->stderrText();
    // The other root's app is up: with no daemon in its root it keeps asking for a link.
    ASSERT_TRUE(printed(*othersApp, "resubscribe attempt 1 ")) << othersApp->stdoutText() << othersApp->stderrText();

    zeph->signal(SIGTERM);
    EXPECT_TRUE(zeph->wait(60s).exited);
    EXPECT_FALSE(app->wait(60s).timedOut) << app->stdoutText();
    EXPECT_EQ(platform::processesRunning(othersExecutable), std::vector<pid_t>{othersApp->pid()});
    const std::string othersLog = zeph::testing::readWholeFile(other.at(zeph::paths::kTrayAppBundle) + ".log");
    EXPECT_EQ(othersLog.find("Cleanup: finished (signal"), std::string::npos) << othersLog;

    othersApp->signal(SIGTERM);
    const ExitStatus status = othersApp->wait(30s);
    EXPECT_TRUE(status.exited) << status.signal;
    EXPECT_EQ(status.code, 0);
}

TEST_F(ZephWithApp, WithoutFullDiskAccessTheAppStaysAndLinksAgainWhenTheDaemonIsBack) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    auto zeph = startDaemon();
    ASSERT_TRUE(waitForStarted()) << generalLog();
    auto app = startApp(root.at(zeph::paths::kTrayAppExecutable));
    ASSERT_TRUE(printed(*app, kConfirmed)) << app->stdoutText();

    root.writeFile(zeph::paths::kFdaStatusFile, "0\n");
    zeph->signal(SIGKILL);
    zeph->wait(30s);
    ASSERT_TRUE(printed(*app, "backend_unavailable but FDA not granted")) << app->stdoutText();

    // The host confirms the listener again on the new link (the app had taken the first already).
    zeph = startDaemon();
    ASSERT_TRUE(printed(*app, R"({"command":"__xpc_subscribed__"})", 2))
        << app->stdoutText() << zeph::testing::readWholeFile(root.at(zeph::paths::kTrayAppBundle) + ".log") << generalLog();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(30s).code, 0);
    zeph->signal(SIGTERM);
    zeph->wait(60s);
}

TEST_F(ZephWithApp, TheAppSignsInToTheBackendAndTheDaemonStoresTheSession) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    // The organisation's enrolment key, root's alone; the app's settings name the stand-in.
    root.writeFile(zeph::paths::kEnrolmentKeyFile, "1001_sampleEnrolmentKey\n");
    ::chmod(root.at(zeph::paths::kEnrolmentKeyFile).c_str(), 0600);
    const std::string bundle = root.at(zeph::paths::kTrayAppBundle);
    fs::remove_all(bundle);
    installBundle(bundle, R"("backend_server": {"address": "https://localhost", "port": )" + std::to_string(backend.port()) +
                              "}, ");
    auto zeph = startDaemon();
    ASSERT_TRUE(waitForStarted()) << generalLog();
    auto app = startApp(root.at(zeph::paths::kTrayAppExecutable), {"VARN_CA_FILE=" + caFile});

    const auto stored = [&] {
        nlohmann::json session;
        try {
            session = nlohmann::json::parse(zeph::testing::readWholeFile(root.at(zeph::paths::kTokenJson)));
        } catch (const std::exception&) {
        }
        return session;
    };
    ASSERT_TRUE(ChildProcess::waitFor([&] { return stored().value("at", "") == zeph::testing::kSampleAccessToken; }, 90s))
        << app->stdoutText() << zeph::testing::readWholeFile(bundle + ".log") << generalLog();
    EXPECT_EQ(stored().value("cookies", ""), zeph::testing::kSampleCookies);
    EXPECT_EQ(stored().value("username", ""), zeph::testing::kSampleUserName);
    EXPECT_TRUE(ChildProcess::waitFor(
        [&] { return zeph::testing::readWholeFile(bundle + ".log").find("isSendToken succeessful: true") != std::string::npos; }, 60s));

    const auto requests = backend.server().requestsTo("POST", "/zephapp/user-login");
    ASSERT_FALSE(requests.empty());
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body.value("key_value", ""), "1001_sampleEnrolmentKey");
    EXPECT_FALSE(body.value("mac_address", "").empty());
    EXPECT_FALSE(body.value("hardware_value", "").empty());
    // The session reaches no log of the app.
    EXPECT_EQ(zeph::testing::readWholeFile(bundle + ".log").find(zeph::testing::kSampleAccessToken), std::string::npos);

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(30s).code, 0);
    zeph->signal(SIGTERM);
    zeph->wait(60s);
}

// A Mac set up for the agent: the host's root-owned markers say the profile, the system extension,
// the VPN configuration and the root certificate are in place, and Full Disk Access is granted.
// First-run setup then completes on its own; when the profile goes, the app reports the withdrawal
// and the daemon uploads it.
TEST_F(ZephWithApp, AWithdrawnProfileAfterSetupReachesTheBackendAsAnIncident) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string markers = "/Library/Application Support/VarnSecure/host/";
    root.writeFile(markers + "profile", "V4RNTEAM01.com.varn.security\n");
    root.writeFile(markers + "system_extension", "enabled\n");
    root.writeFile(markers + "vpn_config", "configured\n");
    root.writeFile(markers + "root_ca_trust", "trusted\n");
    root.writeFile(zeph::paths::kFdaStatusFile, "1\n");
    const std::string setupDone = root.path() + "/Users/sample.user/Library/Application Support/VarnSecure/setup_completed";

    auto zeph = startDaemon();
    ASSERT_TRUE(waitForStarted()) << generalLog();
    auto app = startApp(root.at(zeph::paths::kTrayAppExecutable));
    const std::string appLog = root.at(zeph::paths::kTrayAppBundle) + ".log";
    ASSERT_TRUE(ChildProcess::waitFor([&] { return fs::exists(setupDone); }, 90s))
        << app->stdoutText() << zeph::testing::readWholeFile(appLog);

    fs::remove(root.at(markers + "profile"));
    // Three refreshes (3 s apart) find it gone; the daemon's minute job uploads the report.
    std::optional<zeph::testing::RecordedRequest> upload;
    ChildProcess::waitFor(
        [&] {
            for (const auto& request : backend.server().requestsTo("POST", "/zephapp/report-data")) {
                if (request.body.find("Configuration Profile removed") != std::string::npos) {
                    upload = request;
                    return true;
                }
            }
            return false;
        },
        150s);
    ASSERT_TRUE(upload.has_value()) << zeph::testing::readWholeFile(appLog) << generalLog();
    EXPECT_NE(zeph::testing::readWholeFile(appLog).find("IncidentService: reporting incident: policy=[Configuration Profile removed]"),
              std::string::npos);

    app->signal(SIGTERM);
    const ExitStatus status = app->wait(30s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(zeph::testing::readWholeFile(appLog).find("Cleanup: finished (signal SIGTERM)"), std::string::npos);
    zeph->signal(SIGTERM);
    zeph->wait(60s);
}

}  // namespace
}  // namespace zeph_process_test
