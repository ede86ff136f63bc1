// The tray flyout and the main window on the offscreen platform's raster painter: the flyout
// built from a full set of shell values (protection, secure access with rates, an inbox of 200
// items with a security event, the tip, the device) to its first paint (flyout_paint_ms); the
// rail's expansion over a 620 × 660 main window, one frame per 16 ms: the window's own update
// request, so a frame paints what the frame marked dirty into the window's backing store, as on
// screen (rail_frame_p95_ms).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/screens/main_window.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/shell/ui/screens/tray_flyout.h"
#include "app/shell/ui/shell_glyphs.h"
#include "app/tools/inbox_fixture.h"
#include "WidgetBenchMain.h"

namespace {

using Clock = std::chrono::steady_clock;

FlyoutInputs fullInputs() {
    FlyoutInputs in;
    in.tip = Tip{7, QStringLiteral("Before you open an attachment that you did not expect, check with the sender by phone or in person.")};
    in.snapshot.capabilities = {{Capability::deviceControl, true}, {Capability::dataProtection, true}, {Capability::threatMonitoring, true}};
    in.snapshot.cloud.state = CloudLinkState::connected;
    in.snapshot.cloud.lastSync = InboxFixture::now().addSecs(-300);
    in.snapshot.update.version = QStringLiteral("1.2.3");
    ZtnaTraffic traffic;
    traffic.downloadRate = 1.2 * 1024 * 1024;
    traffic.uploadRate = 96 * 1024;
    in.ztna = ZtnaState::fromServiceStatus(QStringLiteral("Connected"), InboxFixture::now().addSecs(-1800), true, std::nullopt,
                                           QStringLiteral("ana"), traffic, QStringLiteral("10.8.0.2"), false);
    in.device.name = QStringLiteral("Ana's MacBook Pro");
    in.device.organisation = QStringLiteral("Northwind");
    QList<InboxItem> items = InboxFixture::headlineItems();
    for (int i = 0; i < 200; ++i) items.append(InboxFixture::system(QStringLiteral("s%1").arg(i), i, 1));
    in.inbox = InboxModel(items, true, true);
    in.now = InboxFixture::now();
    in.timeFormat = InboxFixture::format();
    in.callbacks.openInbox = [] {};
    in.callbacks.openMain = [] {};
    in.callbacks.openAbout = [] {};
    in.callbacks.openSecureAccess = [] {};
    in.callbacks.close = [] {};
    in.maxHeight = 760;
    return in;
}

void BM_FlyoutFirstPaint(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    const FlyoutInputs inputs = fullInputs();
    QImage image(QSize(380, 760), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto flyout = std::make_unique<ShellMainFlyout>(inputs);
        flyout->show();
        QApplication::sendPostedEvents();
        flyout->render(&image);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        flyout.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    state.counters["flyout_paint_ms"] = sorted[sorted.size() / 2];
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_FlyoutFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_RailExpansionFrame(benchmark::State& state) {
    using namespace std::chrono_literals;
    ItsmAnimationClock::setManual(true);
    MessageCenterInputs page;
    page.model = InboxFixture::headline();
    page.now = InboxFixture::now();
    page.format = InboxFixture::format();
    page.width = 620 - 56;
    ShellMainWindowInputs in;
    in.title = QStringLiteral("Inbox");
    in.items = {{ShellSurface::home, QStringLiteral("Home"), &ShellGlyphs::shield(), 0},
                {ShellSurface::inbox, QStringLiteral("Inbox"), &ShellGlyphs::inTray(), 4, QStringLiteral("waiting")},
                {ShellSurface::support, QStringLiteral("Support"), &ShellGlyphs::circularArrow(), 2},
                {ShellSurface::about, QStringLiteral("About"), &ShellGlyphs::infoCircle(), 0}};
    in.selected = ShellSurface::inbox;
    in.page = new MessageCenter(page);
    ShellMainWindow window(std::move(in));
    window.resize(620, 660);
    window.show();
    QApplication::processEvents();
    std::vector<double> samples;
    for (auto _ : state) {
        for (int frame = 0; frame < 15; ++frame) {
            const auto start = Clock::now();
            // The press counts in the first frame: open, then close on the next round, 220 ms
            // each way.
            if (frame == 0) window._toggle();
            ItsmAnimationClock::advance(16ms);
            QApplication::sendPostedEvents();
            QEvent updateRequest(QEvent::UpdateRequest);
            QApplication::sendEvent(&window, &updateRequest);
            samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    state.counters["rail_frame_p95_ms"] = sorted[static_cast<std::size_t>(0.95 * static_cast<double>(sorted.size() - 1))];
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_RailExpansionFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
