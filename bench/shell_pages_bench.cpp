// The main window's pages on the offscreen platform's raster painter: the secure-access page
// while connecting, one repaint of the region its spinner dirties per 16 ms frame
// (spinner_frame_p95_ms); the Home
// page with eight policy entries built to its first paint (home_paint_ms).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/screens/protection_home.h"
#include "app/shell/ui/screens/secure_access_view.h"
#include "WidgetBenchMain.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 0), Qt::UTC);

void BM_SpinnerFrame(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    ZtnaState connecting;
    connecting.phase = ZtnaPhase::connecting;
    connecting.step = ZtnaStep::signIn;
    connecting.user = QStringLiteral("ana.fernandes@northwind.example");
    SecureAccessView view(std::nullopt, connecting, kNow, {.dismiss = [] {}, .connect = [] {}}, ItsmTimeFormat(),
                          QStringLiteral("Northwind"));
    view.resize(SecureAccessView::kPageWidth, 520);
    view.show();
    QApplication::processEvents();
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    // A spinner frame dirties the status circle only: the repaint is of that region of the card.
    const QRect circle(view.circle()->mapTo(&view, QPoint()), view.circle()->size());
    std::vector<double> samples;
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame) {
            const auto start = Clock::now();
            ItsmAnimationClock::advance(16ms);
            view.render(&image, circle.topLeft(), QRegion(circle));
            samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    state.counters["spinner_frame_p95_ms"] = sorted[static_cast<std::size_t>(0.95 * static_cast<double>(sorted.size() - 1))];
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_SpinnerFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HomeFirstPaint(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    ProtectionSnapshot snapshot;
    snapshot.cloud.state = CloudLinkState::connected;
    snapshot.cloud.lastSync = kNow.addSecs(-300);
    ProtectionSummary summary;
    summary.fromPolicy = true;
    for (ProtectionFeature feature : kProtectionFeatures) {
        summary.features.push_back(FeaturePolicy{feature, QStringLiteral("Blocked app categories: Games, Torrent clients and 3 more"), {},
                                                 feature != ProtectionFeature::webControl && feature != ProtectionFeature::threatMonitoring});
    }
    QImage image(QSize(700, 640), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto home = std::make_unique<ProtectionHome>(ProtectionHome::FeaturePageBuilder{}, snapshot, summary, kNow,
                                                     QStringLiteral("Connected"), [] {}, ItsmTimeFormat());
        home->resize(700, 640);
        home->show();
        QApplication::sendPostedEvents();
        home->render(&image);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        home.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    state.counters["home_paint_ms"] = sorted[sorted.size() / 2];
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_HomeFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
