// The shell window with its real screens: the root view in the host's window over the real
// controller, window port and host window channel (offscreen platform, software-rendering flag
// off, so morphs go through the runner). The time from a tray click to the flyout's uncloak with
// the flyout drawn ("flyout_show_ms", the worst of the samples), and the flyout → home morph with
// the runner's frame statistics while the cross-fade repaints ("morph_late_frames": the most late
// frames of one morph against the display period).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "WidgetBenchMain.h"
#include "app/host/host_window.h"
#include "app/host/widget_window_channel.h"
#include "app/native/app_window.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/shell/app/shell_root.h"
#include "app/shell/app/shell_window_controller.h"
#include "app/shell/app/shell_window_port.h"
#include "app/start/rendering_probe.h"
#include "app/tools/inbox_fixture.h"

namespace {

ShellData benchData() {
    ShellData data;
    data.summary.fromPolicy = true;
    data.summary.features.push_back(FeaturePolicy{ProtectionFeature::deviceControl, std::nullopt, {}, false});
    data.snapshot.capabilities = {{Capability::deviceControl, true}, {Capability::dataProtection, true}};
    data.snapshot.cloud.state = CloudLinkState::connected;
    data.tip = Tip{3, QStringLiteral("Lock your Mac when you step away.")};
    data.ztna = ZtnaState::fromServiceStatus(QStringLiteral("Connected"), InboxFixture::now().addSecs(-1800), true, std::nullopt,
                                             QStringLiteral("ana"), ZtnaTraffic{}, QStringLiteral("10.8.0.2"), false);
    data.device.name = QStringLiteral("Ana's MacBook Pro");
    data.device.organisation = QStringLiteral("Northwind");
    data.inbox = InboxFixture::headline();
    data.now = InboxFixture::now();
    return data;
}

// The host's window and channel, the controller over them, and the root view as the window's content.
struct Rig {
    Rig() {
        softwareRenderingFlags().setAll(false);
        setAppWindow(&window);
        window.ensureInitialized();
        channels.setMethodHandler(channel_names::kWidgetWindow,
                                  std::make_shared<WidgetWindowChannel>([this] { return window.widget(); }, [] { return std::optional<QRect>(); }));
        setHostChannels(&channels);
        controller = std::make_unique<ShellWindowController>(port);
        controller->log = [this](const QString& line) { lines << line; };
        ShellActions actions;
        actions.openPage = [this](ShellSurface s) { controller->open(s); };
        actions.close = [this] { controller->close(); };
        actions.back = [this] { controller->back(); };
        actions.measured = [this](ShellSurface s, double h) { controller->onMeasured(s, h); };
        window.setContent(new ShellRootHost(data, *controller, actions));
    }
    ~Rig() {
        window.setContent(nullptr);
        QCoreApplication::processEvents();
        controller.reset();
        setHostChannels(nullptr);
        setAppWindow(nullptr);
    }
    template <class Condition>
    void settle(Condition also) {
        QElapsedTimer limit;
        limit.start();
        while ((!controller->idle() || !also()) && limit.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    void settle() {
        settle([] { return true; });
    }

    Observable<std::optional<ShellData>> data{benchData()};
    HostWindow window;
    HostChannels channels;
    _WindowManagerPort port{window};
    std::unique_ptr<ShellWindowController> controller;
    QStringList lines;
};

void BM_TrayClickToFlyoutUncloak(benchmark::State& state) {
    Rig rig;
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        rig.controller->close();
        rig.settle();
        state.ResumeTiming();
        QElapsedTimer shown;
        shown.start();
        rig.controller->trayClick();
        rig.settle([&] { return rig.controller->shown() && rig.window.widget()->windowOpacity() == 1; });
        samples.push_back(static_cast<double>(shown.nsecsElapsed()) / 1e6);
    }
    zeph::bench::reportPercentiles(state, samples, "ms");
    // The first click builds the flyout and measures it for the first time: apart from the rest.
    if (!samples.empty()) state.counters["first_click_ms"] = samples.front();
    if (samples.size() > 1) state.counters["later_clicks_max_ms"] = *std::max_element(samples.begin() + 1, samples.end());
    state.counters["flyout_show_ms"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}
BENCHMARK(BM_TrayClickToFlyoutUncloak)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MorphFlyoutToHome(benchmark::State& state) {
    Rig rig;
    rig.controller->open(ShellSurface::flyout);
    rig.settle();
    std::vector<double> took;
    std::vector<double> p95s;
    qint64 worstLate = 0;
    const QRegularExpression stats(QStringLiteral("morph grow .*p95=([0-9.]+) ms max=[0-9.]+ ms late=([0-9]+)"));
    for (auto _ : state) {
        rig.lines.clear();
        QElapsedTimer morph;
        morph.start();
        rig.controller->open(ShellSurface::home);
        rig.settle();
        took.push_back(static_cast<double>(morph.nsecsElapsed()) / 1e6);
        for (const QString& line : rig.lines) {
            const auto match = stats.match(line);
            if (!match.hasMatch()) continue;
            p95s.push_back(match.captured(1).toDouble());
            worstLate = std::max(worstLate, match.captured(2).toLongLong());
        }
        state.PauseTiming();
        rig.controller->open(ShellSurface::flyout);
        rig.settle();
        state.ResumeTiming();
    }
    zeph::bench::reportPercentiles(state, took, "ms");
    std::sort(p95s.begin(), p95s.end());
    state.counters["frame_p95_ms"] = p95s.empty() ? -1 : p95s[p95s.size() / 2];
    state.counters["morph_late_frames"] = static_cast<double>(worstLate);
    state.counters["morphs"] = static_cast<double>(p95s.size());
}
BENCHMARK(BM_MorphFlyoutToHome)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's resident memory after every surface was opened once with 1,000 inbox entries.
double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

InboxModel thousandEntries() {
    QList<InboxItem> items;
    for (int i = 0; i < 1000; ++i) {
        const QString id = QStringLiteral("entry-%1").arg(i, 4, 10, QLatin1Char('0'));
        if (i % 2 == 0) {
            items.push_back(InboxFixture::campaign(id, QStringLiteral("Campaign %1").arg(i), CampaignType::notice, std::nullopt,
                                                   CampaignProgress::needsAction, i, i % 3 == 0));
        } else {
            items.push_back(InboxFixture::usbBlocked(id, i, i % 5 == 0));
        }
    }
    return InboxModel(items, true, true);
}

void BM_AllSurfacesResident(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        Rig rig;
        ShellData data = benchData();
        data.inbox = thousandEntries();
        data.supportEnabled = true;
        rig.data.set(data);
        for (const ShellSurface surface : {ShellSurface::flyout, ShellSurface::secureAccess, ShellSurface::home, ShellSurface::inbox,
                                           ShellSurface::support, ShellSurface::access, ShellSurface::about}) {
            rig.controller->open(surface);
            rig.settle();
            QElapsedTimer painted;
            painted.start();
            while (painted.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        samples.push_back(residentMegabytes());
    }
    zeph::bench::reportPercentiles(state, samples, "all_surfaces_rss_mb");
    state.counters["all_surfaces_rss_mb"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}
BENCHMARK(BM_AllSurfacesResident)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
