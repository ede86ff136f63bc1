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
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FakeDaemonLink.h"
#include "SampleBackend.h"
#include "installed_varn_app.h"
#include "platform/apps/ProcTable.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zeph::testing::ChildProcess;
using zeph::testing::SampleBackend;

namespace {

constexpr uid_t kUnprivileged = 65534;
constexpr const char* kSignature = "gateway-signature-7f3a9c";
constexpr const char* kSignedIn = "isSendToken succeessful: true";
constexpr const char* kSocketUp = "WebSocket connected";

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double residentMegabytes(pid_t pid) {
    bool truncated = false;
    const auto status = platform::readProcFile(pid, "status", 64 * 1024, truncated);
    const auto kb = status ? platform::statusNumber(*status, "VmRSS", 0) : std::nullopt;
    return kb ? static_cast<double>(*kb) / 1024.0 : 0;
}

// Resident megabytes of a process and all its descendants (the web engine's helpers).
double treeResidentMegabytes(pid_t top) {
    std::vector<pid_t> tree{top};
    for (std::size_t at = 0; at < tree.size(); ++at) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = readAll("/proc/" + name + "/stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            pid_t parent = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == tree[at]) tree.push_back(std::stoi(name));
        }
    }
    double total = 0;
    for (const pid_t pid : tree) total += residentMegabytes(pid);
    return total;
}

class GatewayPeerTest : public ::testing::Test, protected InstalledVarnApp {
protected:
    void SetUp() override {
        daemon.answer("getHardwareInfoWithReply:", nlohmann::json::array({"HW-77", "aa:bb:cc:dd:ee:ff"}));
        daemon.answer("setAccessTokenWithToken:cookie:username:reply:", nlohmann::json::array({true}));
        daemon.answer("flushDNSWithReply:", nlohmann::json::array({true}));
        root.writeFile("/Library/Application Support/VarnSecure/ak.txt", "1001_sampleEnrolmentKey\n");
        // A set-up Mac: the secure-access switch brings the scripted tunnel up.
        for (const auto& [name, word] : {std::pair{"profile", "V4RNTEAM01.com.varn.security"}, std::pair{"system_extension", "enabled"},
                                         std::pair{"vpn_config", "configured"}, std::pair{"root_ca_trust", "trusted"}}) {
            root.writeFile(std::string("/Library/Application Support/VarnSecure/host/") + name, std::string(word) + "\n");
        }
        signatureFile = root.writeFile("/gateway/signature", std::string(kSignature) + "\n");
    }

    // Starts the gateway stand-in with `args` and learns its port; the app trusts its root and
    // the backend's.
    void startGateway(std::vector<std::string> args) {
        const std::string rootOut = root.at("/gateway/root-ca.pem");
        ChildProcess::Options given;
        given.args = {ZEPH_GATEWAY_PROGRAM, rootOut, "--signature-file", signatureFile};
        given.args.insert(given.args.end(), args.begin(), args.end());
        given.env = {"QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"};
        gateway = std::make_unique<ChildProcess>(given);
        ASSERT_TRUE(ChildProcess::waitFor([&] { return gateway->stdoutText().find("listening on") != std::string::npos; }, 60s))
            << gateway->stdoutText() << gateway->stderrText();
        const QRegularExpressionMatch port =
            QRegularExpression(QStringLiteral(R"(listening on wss://127\.0\.0\.1:(\d+)/)")).match(QString::fromStdString(gateway->stdoutText()));
        ASSERT_TRUE(port.hasMatch()) << gateway->stdoutText();
        gatewayPort = port.captured(1).toStdString();
        caFile = root.writeFile("/trusted-roots.pem", backend.server().rootCaPem() + readAll(rootOut));
    }

    void writeSettings() {
        root.writeFile("/Applications/VarnSecure.app/Contents/Resources/assets/config/config.json",
                       R"({"backend_server": {"address": "https://localhost", "port": )" + std::to_string(backend.port()) +
                           R"(}, "ztna_gateway_address": "127.0.0.1", "web_socket_signature": ")" + kSignature +
                           R"(", "logger": {"enabled": true, "path": {"macos_logger_path": ")" + logFile() + R"("}}})");
    }

    // The places an unprivileged app writes to are its own; the daemon's socket lets it in.
    void handOverToUnprivileged() {
        ::chmod(root.path().c_str(), 0711);
        const std::string home = root.path() + "/Users/sample.user";
        for (const auto& entry : fs::recursive_directory_iterator(home)) ::lchown(entry.path().c_str(), kUnprivileged, kUnprivileged);
        ::chown(home.c_str(), kUnprivileged, kUnprivileged);
        runtimeDir = root.path() + "/run-user";
        fs::create_directories(runtimeDir);
        ::chmod(runtimeDir.c_str(), 0700);
        ::chown(runtimeDir.c_str(), kUnprivileged, kUnprivileged);
        tempDir = root.path() + "/tmp";
        fs::create_directories(tempDir);
        ::chmod(tempDir.c_str(), 01777);
        std::ofstream(logFile()).flush();
        ::chown(logFile().c_str(), kUnprivileged, kUnprivileged);
        ::chmod(logFile().c_str(), 0600);
        const std::string key = root.at("/Library/Application Support/VarnSecure/ak.txt");
        ::chown(key.c_str(), kUnprivileged, kUnprivileged);
        ::chmod(key.c_str(), 0600);
        ::chmod(root.at("/private/var/run/com.varn.security.xpc").c_str(), 0666);
        asUser = true;
    }

    std::unique_ptr<ChildProcess> startApp() {
        ChildProcess::Options given = options();
        given.env.push_back("VARN_CA_FILE=" + caFile);
        given.env.push_back("VARN_GATEWAY_PORT=" + gatewayPort);
        given.env.push_back("ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0");
        if (asUser) {
            given.uid = kUnprivileged;
            given.gid = kUnprivileged;
            given.env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
            given.env.push_back("TMPDIR=" + tempDir);
        }
        return std::make_unique<ChildProcess>(given);
    }

    // Signed in, the secure-access switch on and the gateway socket connected.
    void bringSocketUp(ChildProcess& app) {
        ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find(kSignedIn) != std::string::npos; }, 120s))
            << app.stdoutText() << app.stderrText() << logText();
        daemon.push({{"selector", "ztnaFeature:sidePopup:"}, {"args", {"1", false}}});
        ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find(kSocketUp) != std::string::npos; }, 120s))
            << app.stderrText() << logText();
    }

    // A page on the backend stand-in, under the name its certificate is for.
    std::string pageUrl() const { return "https://localhost:" + std::to_string(backend.port()) + "/sign-in"; }

    // The machine refused the web engine a process for the page (its sandbox forks each page
    // in namespaces of its own): nothing the app does, and no page can load.
    static bool pageProcessRefused(const ChildProcess& app) {
        return app.stderrText().find("Zygote could not fork") != std::string::npos;
    }

    static std::string tail(const std::string& text) { return text.size() > 6000 ? text.substr(text.size() - 6000) : text; }

    // SIGTERM ends the app with status 0; anything else is said.
    static ::testing::AssertionResult stops(ChildProcess& app) {
        app.signal(SIGTERM);
        const zeph::testing::ExitStatus status = app.wait(60s);
        if (status.exited && status.code == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the app ended with exited " << status.exited << ", code " << status.code
                                             << ", signal " << status.signal;
    }

    SampleBackend backend{ZEPH_SAMPLE_ORGANISATION_DIR, "localhost"};
    FakeDaemonLink daemon{root.at("/private/var/run/com.varn.security.xpc")};
    std::unique_ptr<ChildProcess> gateway;
    std::string signatureFile, caFile, gatewayPort, runtimeDir, tempDir;
    bool asUser = false;
};

// Forty signed requests for forty domains at once: three windows open, the other thirty-seven
// are refused with their line.
TEST_F(GatewayPeerTest, ABurstOfSignInRequestsOpensAtMostThreeWindows) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (the app runs as a user of its own)";
    backend.server().on("GET", "/sign-in", zeph::testing::Reply::text(200, "<html><body>Enter the code</body></html>"));
    startGateway({"--otp-url", pageUrl(), "--domain", "site", "--otp-count", "40"});
    writeSettings();
    handOverToUnprivileged();
    auto app = startApp();
    bringSocketUp(*app);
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
    startGateway({"--otp-url", pageUrl(), "--domain", "site"});
    writeSettings();
    handOverToUnprivileged();
    auto app = startApp();
    bringSocketUp(*app);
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
    startGateway({"--flood-unsigned", "20000", "--flood-bytes", "3000"});
    writeSettings();
    auto app = startApp();
    bringSocketUp(*app);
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
