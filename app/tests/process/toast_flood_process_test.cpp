// The installed tray app as a process against floods and bursts of the daemon's pop-ups, seen
// through the host's toast stand-in (its log lines) and its picture hook: a flood of distinct
// notices stays a few toasts and the notice after it is shown, with every notice in the inbox;
// a burst of blocked USB devices ends as one digest, in one read or spread out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FakeDaemonLink.h"
#include "installed_varn_app.h"
#include "platform/apps/ProcTable.h"
#include "platform/xpc/XpcFrame.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zeph::testing::ChildProcess;

namespace {

constexpr const char* kInput = "/test/input";

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The tag of a text toast of an ASCII text: "service-" and the FNV-1a hash of its UTF-16 units.
std::string textToastTag(const std::string& ascii) {
    std::uint32_t hash = 2166136261u;
    for (const unsigned char unit : ascii) {
        hash ^= unit;
        hash *= 16777619u;
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    return "service-" + std::string(hex);
}

nlohmann::json popup(const std::string& text) { return {{"selector", "notifyUser:sidePopup:"}, {"args", {text, true}}}; }

class ToastFloodProcessTest : public ::testing::Test, protected InstalledVarnApp {
protected:
    ToastFloodProcessTest() {
        writePermissionMarkers();
        // Toasts stay up long enough to be counted on a loaded machine; the inbox keeps the flood.
        root.writeFile("/Applications/VarnSecure.app/Contents/Resources/assets/config/config.json",
                       R"({"notice_list_limit": 4000, "itsm": {"shell": {"toast_auto_hide_s": 120}}, )"
                       R"("logger": {"enabled": true, "path": {"macos_logger_path": ")" + logFile() + R"("}}})");
        fs::create_directories(shots());
        fs::permissions(shots(), fs::perms::owner_all, fs::perm_options::replace);
        root.writeFile(kInput, "");
        ::chmod(root.at(kInput).c_str(), 0600);
        ::chmod(root.at("/test").c_str(), 0700);
    }

    fs::path shots() const { return fs::path(root.path()) / "screenshots"; }

    ChildProcess::Options appOptions() const {
        ChildProcess::Options given = options();
        given.env.push_back("VARN_SCREENSHOT_DIR=" + shots().string());
        given.env.push_back("VARN_TEST_INPUT=" + root.at(kInput));
        // The sanitizer's own quarantine of freed memory is not the app's: kept small, the
        // resident size is the app's working set.
        given.env.push_back("ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=8");
        return given;
    }

    // A picture of a toast whose tag is `tag` ("<nn>-<tag>.png").
    bool pictured(const std::string& tag) const {
        for (const auto& entry : fs::directory_iterator(shots())) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".png" && name.size() > tag.size() + 4 &&
                name.compare(name.size() - tag.size() - 4, tag.size(), tag) == 0) {
                return true;
            }
        }
        return false;
    }

    // Toasts of `group` on screen by the host's lines: shown less closed.
    long onScreen(const std::string& group) const {
        const std::string log = logText();
        return static_cast<long>(countOf(log, "a toast of group \"" + group + "\" shown")) -
               static_cast<long>(countOf(log, "a toast of group \"" + group + "\" closed"));
    }

    void startShell(ChildProcess& app) {
        ASSERT_TRUE(ChildProcess::waitFor([&] { return app.stdoutText().find("native onListen CONFIRMED") != std::string::npos; }, 90s))
            << app.stdoutText();
        ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Shell: new agent windows on (start-up)") != std::string::npos; }, 60s))
            << logText();
    }

    static void stop(ChildProcess& app) {
        app.signal(SIGTERM);
        const zeph::testing::ExitStatus status = app.wait(120s);
        EXPECT_TRUE(status.exited && status.code == 0) << app.stderrText();
    }

    FakeDaemonLink daemon{root.at("/private/var/run/com.varn.security.xpc")};
};

// 3,000 distinct pop-ups in one write, then a marker: the marker's toast is shown (how long that
// took is printed; its target lives in the toast benchmark), the flood adds little to the app's
// resident size, the host never held more than a few text toasts, and the inbox lists every notice.
TEST_F(ToastFloodProcessTest, AFloodOfDistinctPopupsStaysAFewToastsAndTheNoticeAfterItIsShown) {
    ChildProcess app(appOptions());
    startShell(app);
    constexpr int kNotices = 3000;
    std::string flood;
    for (int i = 0; i < kNotices; ++i) {
        flood += platform::xpc::encodeFrame({{"event", popup("Distinct notice number " + std::to_string(i) + " from the agent.")}});
    }
    const auto residentMb = [&app]() -> std::optional<std::uint64_t> {
        bool truncated = false;
        const auto status = platform::readProcFile(app.pid(), "status", 64 * 1024, truncated);
        const auto kb = status ? platform::statusNumber(*status, "VmRSS", 0) : std::nullopt;
        if (!kb) return std::nullopt;
        return *kb / 1024;
    };
    const std::optional<std::uint64_t> before = residentMb();
    ASSERT_TRUE(before) << "the app is gone";
    const std::string marker = "The marker notice after the flood.";
    const auto sent = std::chrono::steady_clock::now();
    daemon.sendRaw(flood);
    daemon.push(popup(marker));
    ASSERT_TRUE(ChildProcess::waitFor([&] { return pictured(textToastTag(marker)); }, 300s)) << logText().substr(0, 20000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    std::printf("the marker's toast was shown %lld ms after the flood was sent (picture hook included)\n",
                static_cast<long long>(took.count()));
    RecordProperty("marker_toast_ms", static_cast<int>(took.count()));

    const std::optional<std::uint64_t> after = residentMb();
    ASSERT_TRUE(after) << "the app is gone";
    std::printf("resident before the flood: %llu MB, after %d pop-ups: %llu MB\n", static_cast<unsigned long long>(*before),
                kNotices + 1, static_cast<unsigned long long>(*after));
    RecordProperty("resident_mb_after_flood", static_cast<int>(*after));
    // This build carries the sanitizer's shadow and allocator (over 200 MB before any notice): what
    // the flood adds is the app's; the absolute size is the benchmarks' figure.
    EXPECT_LT(*after - *before, 100u);
    // A few windows at most: the rest folded into one "more notices" toast.
    EXPECT_LE(onScreen("varn-system"), 5);
    EXPECT_LE(countOf(logText(), "a toast of group \"varn-system\" shown"), 20u);
    EXPECT_TRUE(pictured("service-more"));

    std::ofstream(root.at(kInput), std::ios::app) << "press Inbox, " << kNotices + 1 << " waiting\n";
    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Test input: done: press Inbox, 3001 waiting") != std::string::npos; }, 120s))
        << logText().substr(0, 20000);
    stop(app);
}

// Four blocked USB devices: in one write, or half a second apart, the screen ends with exactly
// one security toast, the digest.
TEST_F(ToastFloodProcessTest, FourBlockedUsbDevicesEndAsOneDigestInOneWriteOrSpreadOut) {
    for (const bool oneWrite : {true, false}) {
        SCOPED_TRACE(oneWrite ? "one write" : "half a second apart");
        fs::remove(logFile());
        for (const auto& entry : fs::directory_iterator(shots())) fs::remove(entry.path());
        ChildProcess app(appOptions());
        startShell(app);
        const std::string usb = "USB storage device blocked by policy.";
        if (oneWrite) {
            std::string burst;
            for (int i = 0; i < 4; ++i) burst += platform::xpc::encodeFrame({{"event", popup(usb)}});
            daemon.sendRaw(burst);
        } else {
            for (int i = 0; i < 4; ++i) {
                daemon.push(popup(usb));
                std::this_thread::sleep_for(500ms);  // the scenario's spacing, not a wait for the app
            }
        }
        ASSERT_TRUE(ChildProcess::waitFor([&] { return pictured("merged"); }, 60s)) << logText();
        ASSERT_TRUE(ChildProcess::waitFor([&] { return countOf(app.stdoutText(), "XPC notification received") >= 4; }, 60s));
        // All four taken and the digest pictured: whatever the host shows now is the end state.
        EXPECT_TRUE(ChildProcess::waitFor([&] { return onScreen("varn-security") == 1; }, 30s)) << logText();
        stop(app);
    }
}

}  // namespace
