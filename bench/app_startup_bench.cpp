// Cold start of the installed tray app (offscreen, against a scripted daemon end): the time from
// starting the program until its root view runs and it confirmed its daemon listener, and until
// the root view's first frame; the first-run setup screen built and painted in this process; and its
// resident memory once it is signed in against the backend stand-in, was told to bring its
// (scripted) tunnel up, holds 500 notices of 1 KiB in its inbox and has idled 30 seconds with no
// web view opened; its resident memory after 3,000 user notices of 60 KB; and the memory of the
// app with its web engine once a gateway burst opened three sign-in windows.
// Root: the host admits only a daemon end run by root.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "WidgetBenchMain.h"
#include "app/permissions/permissions_controller.h"
#include "app/permissions/setup_completed_flag.h"
#include "app/permissions/setup_screen.h"
#include "app/tests/permissions/fake_permission_service.h"
#include "ChildProcess.h"
#include "FakeDaemonLink.h"
#include "LatencySamples.h"
#include "SampleBackend.h"
#include "TempRoot.h"
#include "platform/apps/ProcTable.h"
#include "gateway_sign_in_rig.h"
#include "installed_varn_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zeph::testing::ChildProcess;

constexpr const char* kRootViewLine = "Root view: started";
constexpr const char* kListenerLine = "native onListen CONFIRMED";
constexpr const char* kFirstFrameLine = "Root view: first frame drawn";

class InstalledApp : public InstalledVarnApp {
public:
    // Starts the app and answers the milliseconds until it is ready, or a negative number.
    double startUntilReady(std::unique_ptr<ChildProcess>& app) {
        fs::remove(logFile());
        const auto start = std::chrono::steady_clock::now();
        app = std::make_unique<ChildProcess>(options());
        const auto deadline = start + 60s;
        bool rootView = false;
        bool listener = false;
        while (!(rootView && listener)) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            rootView = rootView || logText().find(kRootViewLine) != std::string::npos;
            listener = listener || app->stdoutText().find(kListenerLine) != std::string::npos;
            if (!(rootView && listener)) std::this_thread::sleep_for(1ms);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    static bool stop(ChildProcess& app) {
        app.signal(SIGTERM);
        const zeph::testing::ExitStatus status = app.wait(60s);
        return status.exited && status.code == 0;
    }

    // Signs the app in against `backend` from its next start on.
    void signInAgainst(zeph::testing::SampleBackend& backend) {
        daemon.answer("getHardwareInfoWithReply:", nlohmann::json::array({"HW-77", "aa:bb:cc:dd:ee:ff"}));
        daemon.answer("setAccessTokenWithToken:cookie:username:reply:", nlohmann::json::array({true}));
        daemon.answer("flushDNSWithReply:", nlohmann::json::array({true}));
        root.writeFile("/Library/Application Support/VarnSecure/ak.txt", "1001_sampleEnrolmentKey\n");
        root.writeFile("/Applications/VarnSecure.app/Contents/Resources/assets/config/config.json",
                       R"({"backend_server": {"address": "https://localhost", "port": )" + std::to_string(backend.port()) +
                           R"(}, "logger": {"enabled": true, "path": {"macos_logger_path": ")" + logFile() + R"("}}})");
        caFile = root.writeFile("/backend-root-ca.pem", backend.server().rootCaPem());
        // A set-up Mac: every permission is granted, so no setup screen holds the window and the
        // secure-access switch brings the tunnel up rather than waiting for an approval.
        writePermissionMarkers();
    }

    zeph::testing::ChildProcess::Options options() const {
        auto given = InstalledVarnApp::options();
        if (!caFile.empty()) given.env.push_back("VARN_CA_FILE=" + caFile);
        return given;
    }

    FakeDaemonLink daemon{root.at("/private/var/run/com.varn.security.xpc")};
    std::string caFile;
};

// The lines of `text` that hold `part`.
std::string linesWith(const std::string& text, const std::string& part) {
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) kept += line + '\n';
        start = end + 1;
    }
    return kept;
}

double residentMegabytes(pid_t pid) {
    bool truncated = false;
    const std::optional<std::string> status = platform::readProcFile(pid, "status", 64 * 1024, truncated);
    const std::optional<std::uint64_t> kb = status ? platform::statusNumber(*status, "VmRSS", 0) : std::nullopt;
    return kb ? static_cast<double>(*kb) / 1024.0 : -1;
}

void BM_AppColdStartToReady(benchmark::State& state) {
    InstalledApp installed;
    std::vector<double> samples;
    for (auto _ : state) {
        std::unique_ptr<ChildProcess> app;
        const double ready = installed.startUntilReady(app);
        state.PauseTiming();
        const bool stopped = InstalledApp::stop(*app);
        state.ResumeTiming();
        if (ready < 0 || !stopped) {
            state.SkipWithError(ready < 0 ? "the app did not get ready within 60 s" : "the app did not stop with status 0");
            return;
        }
        samples.push_back(ready);
    }
    zeph::bench::reportPercentiles(state, samples, "ready_ms");
    state.counters["ready_ms"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}
BENCHMARK(BM_AppColdStartToReady)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// From starting the program to the root view's first frame, with one setup marker missing (the
// setup screen holds the window).
void BM_AppRootFirstFrame(benchmark::State& state) {
    InstalledApp installed;
    installed.writePermissionMarkers({"vpn_config"});
    std::vector<double> samples;
    for (auto _ : state) {
        fs::remove(installed.logFile());
        const auto start = std::chrono::steady_clock::now();
        ChildProcess app(installed.options());
        bool drawn = false;
        while (!drawn && std::chrono::steady_clock::now() - start < 60s) {
            drawn = installed.logText().find(kFirstFrameLine) != std::string::npos;
            if (!drawn) std::this_thread::sleep_for(1ms);
        }
        const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        const bool stopped = InstalledApp::stop(app);
        state.ResumeTiming();
        if (!drawn || !stopped) {
            state.SkipWithError(!drawn ? "no first frame within 60 s" : "the app did not stop with status 0");
            return;
        }
        samples.push_back(elapsed);
    }
    zeph::bench::reportPercentiles(state, samples, "root_first_frame_ms");
}
BENCHMARK(BM_AppRootFirstFrame)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first-run setup screen over a controller part-way through (two of five granted), built at
// the setup window's content size and painted once, in this process.
void BM_SetupScreenBuildAndPaint(benchmark::State& state) {
    QTemporaryDir prefs;
    FakePermissionService service;
    service.granted = {{PermissionId::profile, true}, {PermissionId::systemExtension, true}};
    setSetupCompletedFlag(false);
    PermissionsController controller(service, SetupPrefs(prefs.path()));
    controller.onInit();
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        {
            SetupScreen screen(controller);
            screen.resize(1020, 674);
            screen.show();
            QApplication::sendPostedEvents();
            zeph::bench::paintPendingFrame(screen);
            samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            state.PauseTiming();
        }
        QApplication::processEvents();
        state.ResumeTiming();
    }
    controller.stopPolling();
    zeph::bench::reportPercentiles(state, samples, "setup_paint_ms");
}
BENCHMARK(BM_SetupScreenBuildAndPaint)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Signed in, the tunnel up and 500 notices held: what a working day leaves the app holding.
bool bringToWorkingState(InstalledApp& installed, ChildProcess& app, std::string& why) {
    const auto logged = [&](const char* line) {
        return ChildProcess::waitFor([&] { return installed.logText().find(line) != std::string::npos; }, 90s);
    };
    if (!logged("isSendToken succeessful: true")) {
        why = "the app did not sign in within 90 s";
        return false;
    }
    // The organisation's secure-access switch; whether the scripted tunnel came up is reported
    // beside the figure (counter tunnel_up).
    installed.daemon.push({{"selector", "ztnaFeature:sidePopup:"}, {"args", {"1", false}}});
    constexpr int kNotices = 500;
    for (int i = 0; i < kNotices; ++i) {
        installed.daemon.push({{"selector", "notifyUser:sidePopup:"},
                               {"args", {"Notice " + std::to_string(i) + ": " + std::string(1024, 'n'), false}}});
    }
    const std::string last = "XPC notification received";
    if (!ChildProcess::waitFor([&] {
            const std::string out = app.stdoutText();
            std::size_t count = 0;
            for (std::size_t at = out.find(last); at != std::string::npos; at = out.find(last, at + 1)) ++count;
            return count >= kNotices;
        }, 120s)) {
        why = "the notices did not all arrive within 120 s";
        return false;
    }
    return true;
}

void BM_AppIdleResidentMemory(benchmark::State& state) {
    InstalledApp installed;
    zeph::testing::SampleBackend backend{ZEPH_SAMPLE_ORGANISATION_DIR, "localhost"};
    installed.signInAgainst(backend);
    std::vector<double> samples;
    for (auto _ : state) {
        std::unique_ptr<ChildProcess> app;
        if (installed.startUntilReady(app) < 0) {
            state.SkipWithError("the app did not get ready within 60 s");
            return;
        }
        std::string why;
        if (!bringToWorkingState(installed, *app, why)) {
            InstalledApp::stop(*app);
            state.SkipWithError(why.c_str());
            return;
        }
        std::this_thread::sleep_for(30s);
        const bool tunnelUp = installed.logText().find("VpnService: Received VPN Stage: Connected") != std::string::npos;
        state.counters["tunnel_up"] = tunnelUp;
        if (!tunnelUp) std::cerr << "the tunnel did not come up; the app's secure-access lines:\n" << linesWith(installed.logText(), "Vpn");
        const double rss = residentMegabytes(app->pid());
        if (rss < 0) {
            const zeph::testing::ExitStatus status = app->wait(10s);
            const std::string log = installed.logText();
            const std::string why = "the app ended while idle (exit " + std::to_string(status.code) + ", signal " +
                                    std::to_string(status.signal) + "); its log ends: " +
                                    log.substr(log.size() > 600 ? log.size() - 600 : 0);
            state.SkipWithError(why.c_str());
            return;
        }
        InstalledApp::stop(*app);
        samples.push_back(rss);
    }
    zeph::bench::reportPercentiles(state, samples, "idle_rss_mb");
    state.counters["idle_rss_mb"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}
BENCHMARK(BM_AppIdleResidentMemory)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// A daemon that pushes 3,000 user notices of 60 KB: the app's resident memory once all arrived
// (the inbox keeps the newest 500).
void BM_AppResidentAfterLargeNotices(benchmark::State& state) {
    InstalledApp installed;
    installed.writePermissionMarkers();  // a set-up Mac: no setup screen or its video in the figure
    constexpr int kNotices = 3000;
    const std::string body(60 * 1024, 'n');
    std::vector<double> samples;
    for (auto _ : state) {
        std::unique_ptr<ChildProcess> app;
        if (installed.startUntilReady(app) < 0) {
            state.SkipWithError("the app did not get ready within 60 s");
            return;
        }
        const double before = residentMegabytes(app->pid());
        for (int i = 0; i < kNotices; ++i) {
            installed.daemon.push({{"selector", "notifyUser:sidePopup:"}, {"args", {"Notice " + std::to_string(i) + ": " + body, false}}});
        }
        const std::string received = "XPC notification received";
        const bool all = ChildProcess::waitFor([&] {
            const std::string out = app->stdoutText();
            std::size_t count = 0;
            for (std::size_t at = out.find(received); at != std::string::npos; at = out.find(received, at + 1)) ++count;
            return count >= kNotices;
        }, 300s);
        if (!all) {
            InstalledApp::stop(*app);
            state.SkipWithError("the notices did not all arrive within 300 s");
            return;
        }
        const double rss = residentMegabytes(app->pid());
        state.counters["rss_before_mb"] = before;
        state.counters["stdout_mb"] = static_cast<double>(app->stdoutText().size()) / (1024.0 * 1024.0);
        InstalledApp::stop(*app);
        if (rss < 0) {
            state.SkipWithError("the app ended while taking the notices");
            return;
        }
        samples.push_back(rss);
    }
    zeph::bench::reportPercentiles(state, samples, "notices_rss_mb");
    state.counters["notices_rss_mb"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}
BENCHMARK(BM_AppResidentAfterLargeNotices)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// What a process of the app's tree is: the app itself, or the web engine's helper of its kind.
// The zygote's forks (pages, and helpers the sandbox starts) keep the zygote's command line, so
// they are told apart by their parent.
std::string processKind(pid_t pid, pid_t app) {
    if (pid == app) return "app";
    const auto commandType = [](pid_t of) {
        bool truncated = false;
        std::string line = platform::readProcFile(of, "cmdline", 64 * 1024, truncated).value_or(std::string());
        std::replace(line.begin(), line.end(), '\0', ' ');
        const std::size_t type = line.find("--type=");
        return type == std::string::npos ? std::string() : line.substr(type + 7, line.find(' ', type) - type - 7);
    };
    const std::string type = commandType(pid);
    bool truncated = false;
    const auto stat = platform::readProcFile(pid, "stat", 4096, truncated);
    const auto fields = stat ? platform::parseStatLine(*stat) : std::nullopt;
    if (type == "zygote" && fields && fields->ppid != app && commandType(fields->ppid) == "zygote") {
        return "web engine, forked by its zygote";
    }
    return "web engine " + (type.empty() ? std::string("(no type)") : type);
}

// A gateway burst of 40 signed sign-in requests for 40 domains: the app opens 3 windows and
// refuses the rest; once the 3 pages loaded and settled, the resident memory of the app and of
// every process of its web engine, summed. Summed resident sizes count the pages of the web
// engine's shared libraries once per process; the proportional sizes (a page shared by n
// processes counts 1/n) add up to what the machine spends, and are reported beside.
void BM_AppMemoryWithThreeSignInWindows(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root (the app runs as a user of its own)");
        return;
    }
    constexpr int kWindows = 3;
    std::vector<double> resident, proportional, appAlone;
    for (auto _ : state) {
        GatewaySignInRig rig;
        // An OTP page as a gateway serves one: a form, its styles and a little script.
        zeph::testing::Reply page = zeph::testing::Reply::text(
            200, "<!doctype html><html><head><meta charset=\"utf-8\"><title>Verify</title><style>"
                 "body{font-family:sans-serif;margin:40px}input{font-size:24px;letter-spacing:8px}</style></head>"
                 "<body><h1>Enter the code</h1><form id=\"f\" action=\"/verify\"><input name=\"code\" maxlength=\"6\" "
                 "autofocus><button>Verify</button></form><script>document.getElementById('f').addEventListener("
                 "'submit',function(e){if(!/^\\d{6}$/.test(this.code.value)){e.preventDefault();}});</script></body></html>");
        page.contentType = "text/html; charset=utf-8";
        rig.backend.server().on("GET", "/sign-in", page);
        std::string why = rig.startGateway({"--otp-url", rig.pageUrl(), "--domain", "site", "--otp-count", "40"});
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        rig.writeSettings();
        rig.handOverToUnprivileged();
        const auto app = rig.startApp();
        why = rig.bringSocketUp(*app);
        const auto pagesServed = [&] { return rig.backend.server().countTo("GET", "/sign-in") >= kWindows; };
        if (why.empty() && !ChildProcess::waitFor(pagesServed, 120s)) {
            why = GatewaySignInRig::pageProcessRefused(*app) ? "the web engine could not start a page process on this machine"
                                                             : "the 3 sign-in pages were not all served within 120 s";
        }
        if (why.empty() && GatewaySignInRig::countOf(rig.logText(), "Opening new OTP WebView for domain: ") != kWindows) {
            why = "the burst did not open exactly 3 windows";
        }
        if (!why.empty()) {
            InstalledApp::stop(*app);
            state.SkipWithError(why.c_str());
            return;
        }
        // The pages draw and their scripts run after the page is served.
        std::this_thread::sleep_for(10s);
        std::map<std::string, std::pair<double, double>> byKind;  // kind -> (resident, proportional)
        std::map<std::string, int> processes;
        for (const pid_t pid : GatewaySignInRig::processTree(app->pid())) {
            const std::string kind = processKind(pid, app->pid());
            byKind[kind].first += GatewaySignInRig::residentMegabytes(pid);
            byKind[kind].second += GatewaySignInRig::proportionalMegabytes(pid);
            ++processes[kind];
        }
        double rss = 0, pss = 0;
        for (const auto& [kind, sizes] : byKind) {
            rss += sizes.first;
            pss += sizes.second;
            std::fprintf(stderr, "  %-32s %2d process(es)  resident %7.1f MB  proportional %7.1f MB\n", kind.c_str(),
                         processes[kind], sizes.first, sizes.second);
        }
        std::fprintf(stderr, "  %-32s               resident %7.1f MB  proportional %7.1f MB\n", "all", rss, pss);
        resident.push_back(rss);
        proportional.push_back(pss);
        appAlone.push_back(byKind["app"].first);
        InstalledApp::stop(*app);
    }
    zeph::bench::reportPercentiles(state, resident, "tree_rss_mb");
    zeph::bench::reportPercentiles(state, proportional, "tree_pss_mb");
    zeph::bench::reportPercentiles(state, appAlone, "app_rss_mb");
}
BENCHMARK(BM_AppMemoryWithThreeSignInWindows)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
