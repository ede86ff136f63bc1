#pragma once
// The installed tray app on a set-up Mac against the gateway stand-in program: signed in against
// the backend stand-in, its scripted tunnel brought up by the secure-access switch, which
// connects the gateway socket. Sign-in pages are never shown to an app run as root, so the app
// can be handed over to an unprivileged user of its own (root is needed to switch to it).
// The including target defines VARN_APP_BUNDLE_DIR and ZEPH_GATEWAY_PROGRAM. Each step answers
// an empty text when it succeeded, else what went wrong.

#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "FakeDaemonLink.h"
#include "SampleBackend.h"
#include "installed_varn_app.h"
#include "platform/apps/ProcTable.h"

class GatewaySignInRig : public InstalledVarnApp {
public:
    static constexpr uid_t kUnprivileged = 65534;
    static constexpr const char* kSignature = "gateway-signature-7f3a9c";
    static constexpr const char* kSignedIn = "isSendToken succeessful: true";
    static constexpr const char* kSocketUp = "WebSocket connected";

    GatewaySignInRig() {
        daemon.answer("getHardwareInfoWithReply:", nlohmann::json::array({"HW-77", "aa:bb:cc:dd:ee:ff"}));
        daemon.answer("setAccessTokenWithToken:cookie:username:reply:", nlohmann::json::array({true}));
        daemon.answer("flushDNSWithReply:", nlohmann::json::array({true}));
        root.writeFile("/Library/Application Support/VarnSecure/ak.txt", "1001_sampleEnrolmentKey\n");
        // A set-up Mac: the secure-access switch brings the scripted tunnel up.
        writePermissionMarkers({"fda_status"});
        signatureFile = root.writeFile("/gateway/signature", std::string(kSignature) + "\n");
    }

    static std::string readAll(const std::string& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static std::size_t countOf(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
        return count;
    }

    // Starts the gateway stand-in with `args` and learns its port; the app trusts its root and
    // the backend's.
    std::string startGateway(const std::vector<std::string>& args) {
        using namespace std::chrono_literals;
        using zeph::testing::ChildProcess;
        const std::string rootOut = root.at("/gateway/root-ca.pem");
        ChildProcess::Options given;
        given.args = {ZEPH_GATEWAY_PROGRAM, rootOut, "--signature-file", signatureFile};
        given.args.insert(given.args.end(), args.begin(), args.end());
        given.env = {"QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"};
        gateway = std::make_unique<ChildProcess>(given);
        if (!ChildProcess::waitFor([&] { return gateway->stdoutText().find("listening on") != std::string::npos; }, 60s)) {
            return "the gateway stand-in did not listen within 60 s: " + gateway->stdoutText() + gateway->stderrText();
        }
        const QRegularExpressionMatch port =
            QRegularExpression(QStringLiteral(R"(listening on wss://127\.0\.0\.1:(\d+)/)")).match(QString::fromStdString(gateway->stdoutText()));
        if (!port.hasMatch()) return "the gateway stand-in named no port: " + gateway->stdoutText();
        gatewayPort = port.captured(1).toStdString();
        caFile = root.writeFile("/trusted-roots.pem", backend.server().rootCaPem() + readAll(rootOut));
        return {};
    }

    void writeSettings() {
        root.writeFile("/Applications/VarnSecure.app/Contents/Resources/assets/config/config.json",
                       R"({"backend_server": {"address": "https://localhost", "port": )" + std::to_string(backend.port()) +
                           R"(}, "ztna_gateway_address": "127.0.0.1", "web_socket_signature": ")" + kSignature +
                           R"(", "logger": {"enabled": true, "path": {"macos_logger_path": ")" + logFile() + R"("}}})");
    }

    // The places an unprivileged app writes to are its own; the daemon's socket lets it in.
    void handOverToUnprivileged() {
        namespace fs = std::filesystem;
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

    std::unique_ptr<zeph::testing::ChildProcess> startApp() const {
        zeph::testing::ChildProcess::Options given = options();
        given.env.push_back("VARN_CA_FILE=" + caFile);
        given.env.push_back("VARN_GATEWAY_PORT=" + gatewayPort);
        given.env.push_back("ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0");
        if (asUser) {
            given.uid = kUnprivileged;
            given.gid = kUnprivileged;
            given.env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
            given.env.push_back("TMPDIR=" + tempDir);
        }
        return std::make_unique<zeph::testing::ChildProcess>(given);
    }

    // Signed in, the secure-access switch on and the gateway socket connected.
    std::string bringSocketUp(const zeph::testing::ChildProcess& app) {
        using namespace std::chrono_literals;
        using zeph::testing::ChildProcess;
        if (!ChildProcess::waitFor([&] { return logText().find(kSignedIn) != std::string::npos; }, 120s)) {
            return "the app did not sign in within 120 s: " + app.stdoutText() + app.stderrText() + logText();
        }
        daemon.push({{"selector", "ztnaFeature:sidePopup:"}, {"args", {"1", false}}});
        if (!ChildProcess::waitFor([&] { return logText().find(kSocketUp) != std::string::npos; }, 120s)) {
            return "the gateway socket did not connect within 120 s: " + app.stderrText() + logText();
        }
        return {};
    }

    // A page on the backend stand-in, under the name its certificate is for.
    std::string pageUrl() { return "https://localhost:" + std::to_string(backend.port()) + "/sign-in"; }

    // The machine refused the web engine a process for the page (its sandbox forks each page
    // in namespaces of its own): nothing the app does, and no page can load.
    static bool pageProcessRefused(const zeph::testing::ChildProcess& app) {
        return app.stderrText().find("Zygote could not fork") != std::string::npos;
    }

    // A process and all its descendants (the web engine's helpers), the top first.
    static std::vector<pid_t> processTree(pid_t top) {
        std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
        for (const pid_t pid : platform::processIds()) {
            bool truncated = false;
            const auto stat = platform::readProcFile(pid, "stat", 4096, truncated);
            const auto fields = stat ? platform::parseStatLine(*stat) : std::nullopt;
            if (fields) parents.emplace_back(pid, fields->ppid);
        }
        std::vector<pid_t> tree{top};
        for (std::size_t at = 0; at < tree.size(); ++at) {
            for (const auto& [pid, parent] : parents) {
                if (parent == tree[at]) tree.push_back(pid);
            }
        }
        return tree;
    }

    // Kilobytes of a "<key>:" line of /proc/<pid>/<file>, in megabytes; 0 when gone.
    static double procMegabytes(pid_t pid, const char* file, const char* key) {
        bool truncated = false;
        const auto text = platform::readProcFile(pid, file, 64 * 1024, truncated);
        const auto kb = text ? platform::statusNumber(*text, key, 0) : std::nullopt;
        return kb ? static_cast<double>(*kb) / 1024.0 : 0;
    }
    static double residentMegabytes(pid_t pid) { return procMegabytes(pid, "status", "VmRSS"); }
    // The process's share of the pages it maps (pages shared by n processes count 1/n): sums
    // over processes without counting the shared libraries once per process.
    static double proportionalMegabytes(pid_t pid) { return procMegabytes(pid, "smaps_rollup", "Pss"); }

    static double treeResidentMegabytes(pid_t top) {
        double total = 0;
        for (const pid_t pid : processTree(top)) total += residentMegabytes(pid);
        return total;
    }
    static double treeProportionalMegabytes(pid_t top) {
        double total = 0;
        for (const pid_t pid : processTree(top)) total += proportionalMegabytes(pid);
        return total;
    }

    zeph::testing::SampleBackend backend{ZEPH_SAMPLE_ORGANISATION_DIR, "localhost"};
    FakeDaemonLink daemon{root.at("/private/var/run/com.varn.security.xpc")};
    std::unique_ptr<zeph::testing::ChildProcess> gateway;
    std::string signatureFile, caFile, gatewayPort, runtimeDir, tempDir;
    bool asUser = false;
};
