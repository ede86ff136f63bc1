// The installed tray app as a process against the gateway stand-in program: a burst of signed
// sign-in requests for many domains opens a few windows and refuses the rest, a sign-in page
// whose certificate needs the extra root leaves the gateway socket's keep-alives working, and a
// flood of unsigned frames leaves the log small. The app signs in against the backend stand-in
// and brings its scripted tunnel up, which connects the gateway socket.
//
// Sign-in pages are never shown to an app run as root, so the rows with windows run it as an
// unprivileged user of its own (root is needed to switch to it).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "gateway_sign_in_rig.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zeph::testing::ChildProcess;

namespace {

class GatewayPeerTest : public ::testing::Test, protected GatewaySignInRig {
protected:
    static std::string tail(const std::string& text) { return text.size() > 6000 ? text.substr(text.size() - 6000) : text; }

    // SIGTERM ends the app with status 0; anything else is said.
    static ::testing::AssertionResult stops(ChildProcess& app) {
        app.signal(SIGTERM);
        const zeph::testing::ExitStatus status = app.wait(60s);
        if (status.exited && status.code == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the app ended with exited " << status.exited << ", code " << status.code
                                             << ", signal " << status.signal;
    }
};

// Forty signed requests for forty domains at once: three windows open, the other thirty-seven
// are refused with their line.
TEST_F(GatewayPeerTest, ABurstOfSignInRequestsOpensAtMostThreeWindows) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (the app runs as a user of its own)";
    backend.server().on("GET", "/sign-in", zeph::testing::Reply::text(200, "<html><body>Enter the code</body></html>"));
    ASSERT_EQ(startGateway({"--otp-url", pageUrl(), "--domain", "site", "--otp-count", "40"}), "");
    writeSettings();
    handOverToUnprivileged();
    auto app = startApp();
    ASSERT_EQ(bringSocketUp(*app), "");
    ASSERT_TRUE(ChildProcess::waitFor([&] { return gateway->stdoutText().find("sent: 40 OTP frame(s)") != std::string::npos; }, 60s))
        << gateway->stdoutText();
    const std::string refusal = "refused: 3 sign-in windows are open, the most allowed at once";
    ASSERT_TRUE(ChildProcess::waitFor([&] { return countOf(logText(), refusal) >= 37; }, 60s)) << logText();
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return countOf(logText(), "Successfully created OTP WebView for domain: ") >= 3; }, 120s))
        << app->stderrText() << logText();
    const std::string log = logText();
    EXPECT_EQ(countOf(log, "Opening new OTP WebView for domain: "), 3u);
    EXPECT_EQ(countOf(log, "Successfully created OTP WebView for domain: "), 3u);
    EXPECT_EQ(countOf(log, refusal), 37u);
    EXPECT_EQ(log.find("web-view module not loaded"), std::string::npos);
    // The windows load their page: the app and its web engine as they stand with three open.
    const bool loaded = ChildProcess::waitFor([&] { return backend.server().countTo("GET", "/sign-in") >= 1; }, 60s);
    if (!loaded && pageProcessRefused(*app)) {
        std::printf("the web engine could not start a page process on this machine: no page loaded\n");
    } else {
        EXPECT_TRUE(loaded) << tail(app->stderrText());
    }
    // Figures for the record only; the memory targets are the benchmarks' business.
    const double resident = treeResidentMegabytes(app->pid());
    const double appAlone = residentMegabytes(app->pid());
    RecordProperty("resident_mb_with_three_windows", static_cast<int>(resident));
    RecordProperty("app_resident_mb_with_three_windows", static_cast<int>(appAlone));
    std::printf("resident with three sign-in windows: %.0f MB with the web engine's processes, %.0f MB the app alone\n", resident,
                appAlone);
    EXPECT_TRUE(stops(*app)) << tail(app->stderrText());
}

// A page whose certificate only the extra root vouches for, then three keep-alives: all on the
// first connection, none failed, no reconnect.
TEST_F(GatewayPeerTest, KeepAlivesAfterASignInPageGoOnTheSameConnection) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (the app runs as a user of its own)";
    backend.server().on("GET", "/sign-in", zeph::testing::Reply::text(200, "<html><body>Enter the code</body></html>"));
    ASSERT_EQ(startGateway({"--otp-url", pageUrl(), "--domain", "site"}), "");
    writeSettings();
    handOverToUnprivileged();
    auto app = startApp();
    ASSERT_EQ(bringSocketUp(*app), "");
    // The page came through its certificate check: the stand-in served it.
    const bool loaded = ChildProcess::waitFor([&] { return backend.server().countTo("GET", "/sign-in") >= 1; }, 120s);
    if (!loaded && pageProcessRefused(*app)) GTEST_SKIP() << "the web engine could not start a page process on this machine";
    ASSERT_TRUE(loaded) << tail(app->stderrText()) << logText();
    const std::size_t pingsBefore = countOf(gateway->stdoutText(), R"(received: {"type":"ping"})");
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return countOf(gateway->stdoutText(), R"(received: {"type":"ping"})") >= pingsBefore + 3; }, 150s))
        << gateway->stdoutText() << logText();
    const std::string log = logText();
    EXPECT_EQ(countOf(gateway->stdoutText(), "connection: "), 1u) << gateway->stdoutText();
    EXPECT_EQ(log.find("Keep-alive failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Attempting to reconnect"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, kSocketUp), 1u);
    EXPECT_TRUE(stops(*app)) << app->stderrText();
}

// Twenty thousand unsigned frames of 3 KB: each reason is logged once a minute and no frame
// whole, so the log stays under 1 MB and is never rotated.
TEST_F(GatewayPeerTest, AFloodOfUnsignedFramesLeavesTheLogSmall) {
    ASSERT_EQ(startGateway({"--flood-unsigned", "20000", "--flood-bytes", "3000"}), "");
    writeSettings();
    auto app = startApp();
    ASSERT_EQ(bringSocketUp(*app), "");
    ASSERT_TRUE(ChildProcess::waitFor([&] { return gateway->stdoutText().find("sent: 20000 unsigned frames") != std::string::npos; }, 120s))
        << gateway->stdoutText() << gateway->stderrText();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Unknown message type: FLOOD_END") != std::string::npos; }, 300s))
        << logText().substr(0, 4000);
    const std::string log = logText();
    EXPECT_LT(log.size(), 1024u * 1024u);
    EXPECT_FALSE(fs::exists(logFile() + ".1"));
    EXPECT_GE(countOf(log, "WebSocket signature not matched."), 1u);  // once a minute
    EXPECT_EQ(log.find("xxxxxxxxxxxxxxxx"), std::string::npos);
    EXPECT_EQ(countOf(log, kSocketUp), 1u);
    EXPECT_TRUE(stops(*app)) << app->stderrText();
}

}  // namespace
