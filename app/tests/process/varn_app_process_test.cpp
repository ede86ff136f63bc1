// The installed tray app as a process: a stop signal runs the cleanup steps in order and the app
// exits with 0; against a scripted daemon end it links, confirms and closes when asked.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "ChildProcess.h"
#include "FakeDaemonLink.h"
#include "TempRoot.h"
#include "installed_varn_app.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zeph::testing::ChildProcess;

namespace {

class VarnAppProcessTest : public ::testing::Test, protected InstalledVarnApp {};

// The bundle as the build assembles it ships its settings asset with the release's version, which
// the flyout, the about page and the error-report release read as `app_version`.
TEST(VarnAppBundle, TheSettingsAssetCarriesTheProjectVersion) {
    std::ifstream in(std::string(VARN_APP_BUNDLE_DIR) + "/Contents/Resources/assets/config/config.json");
    ASSERT_TRUE(in.is_open());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(R"("app_version": ")" ZEPH_PROJECT_VERSION R"(")"), std::string::npos) << text.str();
}

TEST_F(VarnAppProcessTest, SigtermRunsTheFourCleanupStepsInOrderAndExitsWithZero) {
    root.writeFile("/Library/Application Support/VarnSecure/host/root_ca_trust", "trusted\n");
    ChildProcess app(options());
    // The stop signals are watched from the seventh start step on; the root view runs last.
    ASSERT_TRUE(ChildProcess::waitFor([&] { return app.stdoutText().find("subscription active") != std::string::npos; }, 60s))
        << app.stderrText();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Root view: started") != std::string::npos; }, 60s))
        << app.stderrText();
    app.signal(SIGTERM);
    const zeph::testing::ExitStatus status = app.wait(60s);
    ASSERT_TRUE(status.exited) << status.signal << app.stderrText();
    EXPECT_EQ(status.code, 0);

    const std::string log = logText();
    std::size_t at = 0;
    for (const char* line : {"Received SIGTERM, cleaning up before exit", "Cleanup: starting (signal SIGTERM)",
                             "Cleanup: VPNManager done", "Cleanup: AuthManager done",
                             "CertificateProcessIsolate: Uninstalling certificate.......", "Cleanup: CertificateProcess done",
                             "Cleanup: Itsm done", "Cleanup: finished (signal SIGTERM)"}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
    // The certificate ticker ran from the start; the uninstall step leaves the trusted certificate.
    for (const char* line : {"CertificateProcessIsolate: Control message: Isolate started",
                             "CertificateProcessIsolate: Certificate is installed. Uninstalling...",
                             "CertificateProcessIsolate: Uninstallation successful"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_TRUE(fs::exists(root.path() + "/Users/sample.user/Documents/icon.png"));
}

TEST_F(VarnAppProcessTest, TheAppConfirmsItsListenerAndClosesWhenTheDaemonAsks) {
    // The daemon's end runs as this test's user; the host expects root, as the tests run.
    FakeDaemonLink daemon(root.at("/private/var/run/com.varn.security.xpc"));
    ChildProcess app(options());
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return app.stdoutText().find("native onListen CONFIRMED") != std::string::npos; }, 60s))
        << app.stdoutText();
    daemon.push({{"selector", "stopApp:"}, {"args", {"removed by the console"}}});
    const zeph::testing::ExitStatus status = app.wait(60s);
    ASSERT_TRUE(status.exited) << app.stdoutText();
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(app.stdoutText().find("closing frontend: backend requested stop_the_app"), std::string::npos)
        << app.stdoutText() << app.stderrText();
    EXPECT_NE(logText().find("Cleanup: finished (backend requested stop_the_app)"), std::string::npos);
}

// The shell coordinator runs in the real app: it enters the shell at start-up; the same pop-up
// pushed twice is judged a repeat the second time, and with a blocked USB device the host shows
// one system toast and one security toast.
TEST_F(VarnAppProcessTest, TheShellTakesTheAgentsPopupsAndToastsARepeatOnce) {
    FakeDaemonLink daemon(root.at("/private/var/run/com.varn.security.xpc"));
    ChildProcess app(options());
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return app.stdoutText().find("native onListen CONFIRMED") != std::string::npos; }, 60s))
        << app.stdoutText();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Shell: new agent windows on (start-up)") != std::string::npos; }, 60s))
        << logText();
    daemon.push({{"selector", "notifyUser:sidePopup:"}, {"args", {"Your files were backed up.", true}}});
    daemon.push({{"selector", "notifyUser:sidePopup:"}, {"args", {"Your files were backed up.", true}}});
    daemon.push({{"selector", "notifyUser:sidePopup:"}, {"args", {"USB storage device blocked by policy.", true}}});
    const auto count = [&](const std::string& line) {
        const std::string log = logText();
        int found = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++found;
        return found;
    };
    const std::string systemToast = "Host toasts: a toast of group \"varn-system\" shown";
    const std::string securityToast = "Host toasts: a toast of group \"varn-security\" shown";
    EXPECT_TRUE(ChildProcess::waitFor([&] { return count(systemToast) >= 1 && count(securityToast) >= 1; }, 60s)) << logText();
    // The second pop-up is judged after the first one's toast: once it is a repeat, no second
    // toast of it can follow.
    EXPECT_TRUE(ChildProcess::waitFor(
        [&] { return logText().find("Shell: a repeated service message (nothing changed): no new row") != std::string::npos; }, 60s))
        << logText();
    EXPECT_EQ(count(systemToast), 1) << logText();
    EXPECT_EQ(count(securityToast), 1) << logText();
    // The offscreen host has no tray: the shell says so and opens the main window.
    EXPECT_NE(logText().find("Shell: no tray icon; the main window is opened instead"), std::string::npos) << logText();

    daemon.push({{"selector", "stopApp:"}, {"args", {"removed by the console"}}});
    const zeph::testing::ExitStatus status = app.wait(60s);
    ASSERT_TRUE(status.exited) << app.stdoutText();
    EXPECT_EQ(status.code, 0);
}

TEST_F(VarnAppProcessTest, StartsInOrderAndALaterStartHandsOverSecondLaunchAndExitsWithZero) {
    FakeDaemonLink daemon(root.at("/private/var/run/com.varn.security.xpc"));
    ChildProcess app(options());
    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Root view: started") != std::string::npos; }, 60s))
        << app.stderrText();
    std::size_t at = 0;
    const std::string log = logText();
    for (const char* line : {"Application started", "ERROR: DSN is empty",
                             "Shell: render adapter vendor=\"none\" renderer=\"none\" software=1 (offscreen platform): "
                             "rendering on the CPU (no GPU)",
                             "Root view: started"}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return app.stdoutText().find("native onListen CONFIRMED") != std::string::npos; }, 60s))
        << app.stdoutText();

    ChildProcess later(options());
    const zeph::testing::ExitStatus laterStatus = later.wait(60s);
    ASSERT_TRUE(laterStatus.exited) << later.stderrText();
    EXPECT_EQ(laterStatus.code, 0);
    EXPECT_NE(later.stdoutText().find("Varn is already running; it was asked to show itself."), std::string::npos)
        << later.stdoutText() << later.stderrText();
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return logText().find("App instance: a later start asked for secondLaunch") != std::string::npos; }, 60s))
        << logText();
    // The later start never linked to the daemon: one listener confirmed.
    EXPECT_EQ(daemon.connections(), 1);

    app.signal(SIGTERM);
    const zeph::testing::ExitStatus status = app.wait(60s);
    ASSERT_TRUE(status.exited) << app.stderrText();
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(logText().find("Cleanup: finished (signal SIGTERM)"), std::string::npos);
}

// With VARN_SCREENSHOT_DIR the running app leaves a picture of the first surface it shows (a new
// private file, numbered, named by the window's title and of the window's size) and one of the
// toast of a blocked device, named by its tag ("event-…").
TEST_F(VarnAppProcessTest, ScreenshotsOfTheFirstSurfaceShownAndOfAToast) {
    // Setup does not hold the window on a set-up Mac, so the shell shows a surface.
    writePermissionMarkers();
    FakeDaemonLink daemon(root.at("/private/var/run/com.varn.security.xpc"));
    const fs::path shots = fs::path(root.path()) / "screenshots";
    fs::create_directories(shots);
    fs::permissions(shots, fs::perms::owner_all, fs::perm_options::replace);
    zeph::testing::ChildProcess::Options withShots = options();
    withShots.env.push_back("VARN_SCREENSHOT_DIR=" + shots.string());
    const auto pictures = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(shots)) {
            if (entry.path().extension() == ".png") found.push_back(entry.path());  // not one being written
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    ChildProcess app(withShots);
    ASSERT_TRUE(ChildProcess::waitFor([&] { return !pictures().empty(); }, 60s)) << logText();
    const fs::path first = pictures().front();
    const std::string name = first.filename().string();
    EXPECT_EQ(name.rfind("01-Varn", 0), 0u) << name;
    EXPECT_GT(fs::file_size(first), 0u);
    EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const QImage image(QString::fromStdString(first.string()));
    ASSERT_FALSE(image.isNull());
    // The whole window, as the host logged it.
    const std::string size = std::to_string(image.width()) + "x" + std::to_string(image.height());
    EXPECT_NE(logText().find("Screenshots: " + name + " (" + size + ")"), std::string::npos) << logText();
    EXPECT_GE(image.width(), 380);

    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Shell: new agent windows on (start-up)") != std::string::npos; }, 60s));
    daemon.push({{"selector", "notifyUser:sidePopup:"}, {"args", {"USB storage device blocked by policy.", true}}});
    fs::path toast;
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            for (const fs::path& png : pictures()) {
                if (png.filename().string().find("-event-") != std::string::npos) toast = png;
            }
            return !toast.empty();
        },
        60s))
        << logText();
    // The toast window alone, at its width.
    EXPECT_EQ(QImage(QString::fromStdString(toast.string())).width(), 360);

    app.signal(SIGTERM);
    const zeph::testing::ExitStatus status = app.wait(60s);
    ASSERT_TRUE(status.exited) << app.stderrText();
    EXPECT_EQ(status.code, 0);
}

// First-run setup from the marker stand-ins: with the VPN configuration's marker missing the setup
// screen holds the window at its setup size; once the marker is written the last refresh hands
// the window back to the shell, which opens the flyout; a stop signal still ends with status 0.
// On a set-up Mac a second launch opens the home page of the running app, which is pictured.
TEST_F(VarnAppProcessTest, ASecondLaunchOpensHomeAndItIsPictured) {
    writePermissionMarkers();
    FakeDaemonLink daemon(root.at("/private/var/run/com.varn.security.xpc"));
    const fs::path shots = fs::path(root.path()) / "screenshots";
    fs::create_directories(shots);
    fs::permissions(shots, fs::perms::owner_all, fs::perm_options::replace);
    zeph::testing::ChildProcess::Options withShots = options();
    withShots.env.push_back("VARN_SCREENSHOT_DIR=" + shots.string());
    const auto pictures = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(shots)) {
            if (entry.path().extension() == ".png") found.push_back(entry.path());  // not one being written
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    ChildProcess app(withShots);
    ASSERT_TRUE(ChildProcess::waitFor([&] { return !pictures().empty(); }, 60s)) << logText();
    // Settled: no new picture for two seconds.
    std::size_t before = 0;
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            const std::size_t now = pictures().size();
            if (now != before) {
                before = now;
                return false;
            }
            std::this_thread::sleep_for(2s);
            return pictures().size() == before;
        },
        60s));

    ChildProcess later(withShots);
    const zeph::testing::ExitStatus laterStatus = later.wait(60s);
    ASSERT_TRUE(laterStatus.exited) << later.stderrText();
    EXPECT_EQ(laterStatus.code, 0);
    fs::path home;
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            const std::vector<fs::path> now = pictures();
            for (std::size_t at = before; at < now.size(); ++at) {
                if (now[at].filename().string().find("-Varn-Home.png") != std::string::npos) home = now[at];
            }
            return !home.empty();
        },
        60s))
        << logText();
    const QImage image(QString::fromStdString(home.string()));
    ASSERT_FALSE(image.isNull());
    const std::string size = std::to_string(image.width()) + "x" + std::to_string(image.height());
    EXPECT_NE(logText().find("Screenshots: " + home.filename().string() + " (" + size + ")"), std::string::npos) << logText();

    app.signal(SIGTERM);
    const zeph::testing::ExitStatus status = app.wait(60s);
    ASSERT_TRUE(status.exited) << app.stderrText();
    EXPECT_EQ(status.code, 0);
}

TEST_F(VarnAppProcessTest, SetupHoldsTheWindowUntilTheLastMarkerAndHandsItBackToTheShell) {
    writePermissionMarkers({"vpn_config"});
    FakeDaemonLink daemon(root.at("/private/var/run/com.varn.security.xpc"));
    ChildProcess app(options());
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return logText().find("Setup: the setup screen holds the window (1020 x 720)") != std::string::npos; }, 60s))
        << logText() << app.stderrText();
    EXPECT_EQ(logText().find("Setup: every permission is granted"), std::string::npos);

    writePermissionMarkers();
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return logText().find("Setup: every permission is granted; the window goes back to the shell") != std::string::npos; }, 60s))
        << logText();
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            const std::string log = logText();
            const std::size_t released = log.find("Setup: every permission is granted");
            return released != std::string::npos && log.find("Shell: open flyout", released) != std::string::npos;
        },
        60s))
        << logText();

    app.signal(SIGTERM);
    const zeph::testing::ExitStatus status = app.wait(60s);
    ASSERT_TRUE(status.exited) << app.stderrText();
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(logText().find("Cleanup: finished (signal SIGTERM)"), std::string::npos);
}

}  // namespace
