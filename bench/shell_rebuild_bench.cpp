// The shell coordinator's whole rebuild, run once per turn of the event loop after any change:
// the real engine holding 300 campaigns (notices, polls, quizzes and links in turn) and the agent's
// list of 1,000 messages (blocks, threats, alerts, repeated and plain notices), warm (the mapper
// and the notice verdicts settled by the first rebuilds). Facts, summary, secure access, the
// cloud link, the service and campaign rows, the inbox, the tip, the published record and the
// tray view. Target: at most 16 ms, one 60 Hz frame. Reports "rebuild_ms" (p50) and the p50, p99
// and maximum in ms.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ItsmBenchRoot.h"
#include "LatencySamples.h"
#include "SignedInEngine.h"
#include "app/config/itsm_config.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/device_removal.h"
#include "app/shell/app/shell_app.h"
#include "app/shell/app/shell_async.h"
#include "app/tests/itsm/campaign_samples.h"
#include "app/tools/immediate_shell_window_port.h"
#include "app/tools/quiet_shell_ports.h"

namespace {

constexpr int kCampaigns = 300;
constexpr int kMessages = 1000;

const char* const kTexts[] = {
    "USB storage device blocked by policy.",
    "Bluetooth file transfer was blocked",
    "Upload of sensitive file blocked",
    "Application blocked: Terminal",
    "Ransomware detected and quarantined",
    "No threats found.",
    "EDR was turned off",
    "Your administrator has updated the security policy on this device.",
    "Scan finished\r\nThe weekly scan of this Mac found nothing to report. Next scan on Monday.",
};

std::string feedBody() {
    static const char* const kTypes[] = {"notice", "poll", "quiz", "link"};
    jsonRead::Json campaigns = jsonRead::Json::array();
    for (int n = 0; n < kCampaigns; ++n) {
        const std::string id = "campaign-" + std::to_string(n);
        jsonRead::Json rendering = campaign_samples::rendering(id, kTypes[n % 4], n % 3);
        rendering["rev"] = 1;
        rendering["body_md"] = "Please read the **new** policy on removable media before Friday. Thank you, IT.";
        campaigns.push_back(jsonRead::Json{{"campaign_id", id},
                                           {"render_spec", rendering},
                                           {"trust", {{"sender_name", "IT Security"}, {"sent_at", "2025-01-31T08:05:09Z"}}},
                                           {"delivery", {{"snooze_count", 0}}}});
    }
    const jsonRead::Json page{{"enabled", true}, {"rev", 1},       {"has_more", false},    {"reset", false},
                              {"campaigns", campaigns}, {"tombstones", jsonRead::Json::array()}, {"next_poll_s", 300}};
    return page.dump();
}

void BM_ShellRebuildWarm(benchmark::State& state) {
    ItsmBenchRoot root("shell-rebuild-bench");
    EngineRig rig;
    ItsmEngine* const started = startSignedInEngine(rig, state);
    if (started == nullptr) return;
    ItsmEngine& engine = *started;
    const std::optional<FeedSnapshot> page = parseFeed(feedBody(), static_cast<std::size_t>(ItsmConfig::feedMaxPageBytes()));
    if (!page) {
        state.SkipWithError("the page did not parse");
        return;
    }
    engine.applyFeed(*page);

    QList<std::shared_ptr<const MessageModel>> messages;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < kMessages; ++n) {
        QString text = QString::fromUtf8(kTexts[n % std::size(kTexts)]);
        if (n % 7 == 0) text += QStringLiteral(" (%1)").arg(n);
        messages.append(std::make_shared<const MessageModel>(MessageModel{QStringLiteral("notify_to_user"), text, now.addSecs(-n * 240)}));
    }

    Observable<ItsmEngine*> engines{&engine};
    Observable<WindowModeController*> itsmWindow{nullptr};
    QuietShellHost host;
    host.facts.hostName = QStringLiteral("bench-mac");
    host.facts.osVersion = QStringLiteral("14.4");
    host.facts.userName = QStringLiteral("a.user");
    host.facts.hardwareId = QStringLiteral("C02XK0AAJGH5");
    host.facts.secureAccessSwitch = QStringLiteral("1");
    host.vpn = QStringLiteral("Connected");
    ImmediateShellWindowPort port{ShellWorkArea{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), std::nullopt, {}}};
    QuietShellToasts toasts;
    QuietShellTray tray;
    DeviceRemoval removal;
    Broadcast<bool> listChanged;
    ShellAppParts parts;
    parts.engines = &engines;
    parts.itsmWindow = &itsmWindow;
    parts.host = &host;
    parts.toastPort = &toasts;
    parts.windowPort = &port;
    parts.removal = &removal;
    ShellApp shell(std::move(parts));
    ProtectionSummary summary;
    summary.fromPolicy = true;
    summary.secureAccess = true;
    for (ProtectionFeature feature : kProtectionFeatures) summary.features.push_back(FeaturePolicy{feature, std::nullopt, {}, false});
    shell.setSummarySource([summary] { return std::optional<ProtectionSummary>(summary); }, &summary);
    shell.attach(&listChanged, [&messages] { return messages; }, &tray);
    // Warm: the first rebuild starts every verdict; wait until all are settled.
    shell._rebuild();
    turnUntil([&] { return shell.judgeIdle(); });
    shell._rebuild();
    turnUntil([&] { return shell.trayIdle(); });

    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        shell._rebuild();
        const auto end = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    const auto& data = shell.data().value();
    if (!data || data->inbox.items().size() < kCampaigns) {
        state.SkipWithError("the rebuild lost the campaigns");
        return;
    }
    state.counters["items"] = static_cast<double>(data->inbox.items().size());
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) state.counters["rebuild_ms"] = sorted[sorted.size() / 2];
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}
BENCHMARK(BM_ShellRebuildWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return zeph::bench::runBenchmarks(argc, argv);
}
