// The theme lookup a view makes on every paint, from a widget 20 levels deep (cached, and right
// after a media change), and the work the Alt guard's event filter adds to each key event with
// its log off and on. Each call is timed on its own; p50, p99 and the maximum are reported.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/itsm/ui/foundation/os_motion.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "WidgetBenchMain.h"

namespace {

constexpr int kDepth = 20;

// A root with the reduced-motion scope the app puts at its top, then 20 nested widgets.
struct DeepTree {
    DeepTree() {
        auto* scope = new ReducedMotionScope(new QWidget, &root);
        QWidget* at = scope->child();
        for (int level = 0; level < kDepth; ++level) at = new QWidget(at);
        leaf = at;
    }
    QWidget root;
    QWidget* leaf = nullptr;
};

template <typename Call>
void timeCalls(benchmark::State& state, Call call) {
    std::vector<double> samples;
    samples.reserve(200000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(call());
        const auto end = std::chrono::steady_clock::now();
        if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ns");
}

void BM_ThemeOfDeepWidgetCached(benchmark::State& state) {
    FakeAppearance appearance{AppearanceState{.dark = true}};
    Appearance::install(&appearance);
    DeepTree tree;
    timeCalls(state, [&] { return ItsmTheme::of(tree.leaf).get(); });
    Appearance::install(nullptr);
}
BENCHMARK(BM_ThemeOfDeepWidgetCached);

// Every lookup follows a change of brightness and disable-animations (the change itself, which
// re-probes and tells the subtree, is not timed).
void BM_ThemeOfDeepWidgetAfterMediaChange(benchmark::State& state) {
    FakeAppearance appearance{AppearanceState{}};
    Appearance::install(&appearance);
    DeepTree tree;
    std::vector<double> samples;
    samples.reserve(100000);
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        flip = !flip;
        appearance.set(AppearanceState{.dark = flip, .disableAnimations = flip});
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ItsmTheme::of(tree.leaf).get());
        const auto end = std::chrono::steady_clock::now();
        if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ns");
    Appearance::install(nullptr);
}
BENCHMARK(BM_ThemeOfDeepWidgetAfterMediaChange);

// The guard's work per key event: Tab pressed and released in turn, as the OS sends them.
void guardPerKey(benchmark::State& state, bool logOn) {
    ItsmAltGuard::_reset();
    std::size_t logged = 0;
    if (logOn) ItsmAltGuard::keyLog = [&logged](const QString& line) { logged += static_cast<std::size_t>(line.size()); };
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&press);
    QSpontaneKeyEvent::setSpontaneous(&release);
    bool down = false;
    timeCalls(state, [&] {
        down = !down;
        ItsmAltGuard::_onKey(down ? press : release);
        return logged;
    });
    ItsmAltGuard::_reset();
}

void BM_AltGuardPerKeyLogOff(benchmark::State& state) { guardPerKey(state, false); }
void BM_AltGuardPerKeyLogOn(benchmark::State& state) { guardPerKey(state, true); }
BENCHMARK(BM_AltGuardPerKeyLogOff);
BENCHMARK(BM_AltGuardPerKeyLogOn);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
