// Frame costs of the views' animations on the offscreen platform's raster painter (no GPU), at
// device pixel ratios 1 and 2: a fade-through between two pages of 200 rows, a card presence
// entering, and the sheen following the pointer over a 380 x 600 card. Each frame steps the
// animation clock by 16 ms and paints the view into an image; p50, p99 and the maximum per
// frame are reported.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/pointer_sheen.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "WidgetBenchMain.h"

namespace {

using namespace std::chrono_literals;

QWidget* rowsPage(int rows) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(0);
    const ItsmThemePtr theme = ItsmTheme::_platform(ItsmBrightness::light, false);
    for (int i = 0; i < rows; ++i)
        layout->addWidget(new ItsmTextLabel(QStringLiteral("Row %1 of the inbox list").arg(i), theme->typography->body,
                                            theme->colors->textPrimary));
    return page;
}

struct Frames {
    std::vector<double> samples;
    void time(const std::function<void()>& frame) {
        const auto start = std::chrono::steady_clock::now();
        frame();
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
};

QImage target(QSize size, double ratio) {
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

void BM_FadeThroughFrame(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0));
    ItsmAnimationClock::setManual(true);
    FadeThroughSwitcher switcher;
    switcher.resize(380, 600);
    switcher.setChild(rowsPage(200), QStringLiteral("a"));
    switcher.show();
    QImage image = target(switcher.size(), ratio);
    Frames frames;
    int page = 0;
    for (auto _ : state) {
        if (!switcher.running()) {
            state.PauseTiming();
            switcher.setChild(rowsPage(200), QString::number(++page));
            state.ResumeTiming();
        }
        frames.time([&] {
            ItsmAnimationClock::advance(16ms);
            switcher.render(&image);
        });
    }
    zeph::bench::reportPercentiles(state, std::move(frames.samples), "us");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_FadeThroughFrame)->Arg(1)->Arg(2);

void BM_CardPresenceEnterFrame(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0));
    ItsmAnimationClock::setManual(true);
    ItsmPresenceController controller(ItsmPresencePhase::concealed);
    ItsmPresence presence(&controller, rowsPage(20), ItsmPresenceKind::card, QPointF(0, 1));
    presence.resize(380, 470);
    presence.show();
    QImage image = target(presence.size(), ratio);
    Frames frames;
    for (auto _ : state) {
        if (controller.phase() == ItsmPresencePhase::shown || controller.phase() == ItsmPresencePhase::concealed) {
            state.PauseTiming();
            controller.conceal();
            controller.enter();
            state.ResumeTiming();
        }
        frames.time([&] {
            ItsmAnimationClock::advance(16ms);
            presence.render(&image);
        });
    }
    zeph::bench::reportPercentiles(state, std::move(frames.samples), "us");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_CardPresenceEnterFrame)->Arg(1)->Arg(2);

void BM_SheenFollowingPointerFrame(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0));
    ItsmAnimationClock::setManual(true);
    PointerSheen sheen(rowsPage(20));
    sheen.resize(380, 600);
    sheen.show();
    QImage image = target(sheen.size(), ratio);
    Frames frames;
    int step = 0;
    for (auto _ : state) {
        frames.time([&] {
            ++step;
            sheen.pointerMoved(QPointF(40 + (step * 7) % 300, 40 + (step * 11) % 520));
            ItsmAnimationClock::advance(16ms);
            sheen.render(&image);
        });
    }
    zeph::bench::reportPercentiles(state, std::move(frames.samples), "us");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_SheenFollowingPointerFrame)->Arg(1)->Arg(2);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
