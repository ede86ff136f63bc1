// The shell window on the real controller, window port, host window and host window channel
// (offscreen platform, software-rendering flag off, so morphs go through the runner): the time
// from a tray click to the flyout's uncloak ("show_ms"), and the flyout → home and home → flyout
// morphs with the runner's frame statistics ("late_frames": the most late frames of one morph
// against the display period; "p95_ms": the morphs' 95th-percentile frame interval).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "app/host/host_window.h"
#include "app/host/widget_window_channel.h"
#include "app/native/app_window.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/shell/app/shell_window_controller.h"
#include "app/shell/app/shell_window_port.h"
#include "app/start/rendering_probe.h"
#include "WidgetBenchMain.h"

namespace {

// The host's window and its window channel, and the shell's controller over them.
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
    }
    ~Rig() {
        controller.reset();
        setHostChannels(nullptr);
        setAppWindow(nullptr);
    }
    // Turns the loop until the controller has no step left and `also` holds.
    template <class Condition>
    void settle(Condition also) {
        QElapsedTimer limit;
        limit.start();
        while ((!controller->idle() || !also()) && limit.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    void settle() {
        settle([] { return true; });
    }

    HostWindow window;
    HostChannels channels;
    _WindowManagerPort port{window};
    std::unique_ptr<ShellWindowController> controller;
    QStringList lines;
};

double opacity(Rig& rig) { return rig.window.widget()->windowOpacity(); }

void BM_TrayClickToUncloak(benchmark::State& state) {
    Rig rig;
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        rig.controller->close();
        rig.settle();
        // Past the toggle guard of a blur: a plain close leaves none.
        state.ResumeTiming();
        QElapsedTimer shown;
        shown.start();
        rig.controller->trayClick();
        rig.settle([&] { return rig.controller->shown() && opacity(rig) == 1; });
        samples.push_back(static_cast<double>(shown.nsecsElapsed()) / 1e6);
    }
    zeph::bench::reportPercentiles(state, samples, "ms");
    state.counters["show_ms"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}
BENCHMARK(BM_TrayClickToUncloak)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// Morphs back and forth between two surfaces; the controller's morph log lines carry the runner's
// statistics.
void morphBetween(benchmark::State& state, ShellSurface from, ShellSurface to) {
    Rig rig;
    rig.controller->open(from);
    rig.settle();
    std::vector<double> p95s;
    std::vector<double> took;
    qint64 worstLate = 0;
    const QRegularExpression stats(QStringLiteral("p95=([0-9.]+) ms max=[0-9.]+ ms late=([0-9]+)"));
    for (auto _ : state) {
        for (const ShellSurface target : {to, from}) {
            rig.lines.clear();
            QElapsedTimer morph;
            morph.start();
            rig.controller->open(target);
            rig.settle();
            const double elapsed = static_cast<double>(morph.nsecsElapsed()) / 1e6;
            for (const QString& line : rig.lines) {
                const auto match = stats.match(line);
                if (!match.hasMatch()) continue;
                // Only the morph towards `to` is this row's; the way back resets the window.
                if (target != to) continue;
                p95s.push_back(match.captured(1).toDouble());
                worstLate = std::max(worstLate, match.captured(2).toLongLong());
                took.push_back(elapsed);
            }
        }
    }
    zeph::bench::reportPercentiles(state, took, "ms");
    std::sort(p95s.begin(), p95s.end());
    state.counters["p95_ms"] = p95s.empty() ? -1 : p95s[p95s.size() / 2];
    state.counters["p95_ms_max"] = p95s.empty() ? -1 : p95s.back();
    state.counters["late_frames"] = static_cast<double>(worstLate);
    state.counters["morphs"] = static_cast<double>(p95s.size());
}

void BM_MorphFlyoutToHome(benchmark::State& state) { morphBetween(state, ShellSurface::flyout, ShellSurface::home); }
BENCHMARK(BM_MorphFlyoutToHome)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MorphHomeToFlyout(benchmark::State& state) { morphBetween(state, ShellSurface::home, ShellSurface::flyout); }
BENCHMARK(BM_MorphHomeToFlyout)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
