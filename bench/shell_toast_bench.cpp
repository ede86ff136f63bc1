// A flood of the agent's pop-ups through the whole toast path, offscreen: the shell coordinator
// judges each distinct notice (news, so a toast is due), the toaster keeps a few toasts up and
// folds the rest into one "more notices" toast, and the host's toast stack shows, lays out and
// paints its windows; then the turn ends with the coordinator's rebuild of the inbox. One sample
// is one whole flood of `count` pop-ups (100 or 1,000) until the event loop is idle again.
// Target: a flood of 1,000 within 1,000 ms at p99, and the cost per pop-up about flat from 100
// to 1,000 (the 1,000 flood at most 12 times the 100 one). Reports "flood_ms" (p50),
// "per_popup_us" (p50) and the p50, p99 and maximum in ms.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "ItsmBenchRoot.h"
#include "LatencySamples.h"
#include "WidgetBenchMain.h"
#include "app/host/overlay_toast_channel.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/window/overlay_toasts.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/shell/app/shell_app.h"
#include "app/shell/app/shell_sources.h"
#include "app/tools/immediate_shell_window_port.h"
#include "app/tools/quiet_shell_ports.h"

namespace {

void BM_ShellToastFlood(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ItsmBenchRoot root("shell-toast-bench");
    HostChannels channels;
    setHostChannels(&channels);
    auto host = std::make_shared<OverlayToastChannel>();
    channels.setMethodHandler(channel_names::kOverlayToast, host);
    DeviceRemoval removal;
    OverlayToasts toasts(removal);
    _OverlayToastPort port(toasts);

    Observable<ItsmEngine*> engines{nullptr};
    Observable<WindowModeController*> itsmWindow{nullptr};
    QuietShellHost shellHost;
    ImmediateShellWindowPort windowPort{ShellWorkArea{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), std::nullopt, {}}};
    QuietShellTray tray;
    Broadcast<bool> listChanged;
    ShellAppParts parts;
    parts.engines = &engines;
    parts.itsmWindow = &itsmWindow;
    parts.host = &shellHost;
    parts.toastPort = &port;
    parts.windowPort = &windowPort;
    parts.removal = &removal;
    ShellApp shell(std::move(parts));
    QList<std::shared_ptr<const MessageModel>> messages;
    shell.attach(&listChanged, [&messages] { return messages; }, &tray);
    turnUntil([&] { return shell.judgeIdle() && shell.trayIdle(); });

    std::vector<double> samples;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        messages.clear();
        QCoreApplication::processEvents();
        std::vector<std::shared_ptr<const MessageModel>> flood;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int n = 0; n < count; ++n) {
            flood.push_back(std::make_shared<const MessageModel>(MessageModel{
                QStringLiteral("notify_to_user"), QStringLiteral("Distinct notice %1 of round %2 from the agent.").arg(n).arg(round), now}));
        }
        ++round;
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        for (const auto& message : flood) {
            messages.prepend(message);
            shell.handlePopup(message);
        }
        listChanged.send(true);
        turnUntil([&] { return shell.judgeIdle(); });
        QCoreApplication::processEvents();  // the toaster's end of turn, the rebuild, the toasts' paint
        const auto end = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    const auto& data = shell.data().value();
    if (!data || data->inbox.items().size() != count) {
        state.SkipWithError("the inbox does not list the flood");
        return;
    }
    state.counters["toasts_on_screen"] = static_cast<double>(host->toasts().size());
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
        state.counters["flood_ms"] = sorted[sorted.size() / 2];
        state.counters["per_popup_us"] = sorted[sorted.size() / 2] * 1000.0 / count;
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    setHostChannels(nullptr);
}
BENCHMARK(BM_ShellToastFlood)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
