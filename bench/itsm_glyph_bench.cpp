// Glyphs and the card shadow as the cards paint them, into a software image (no GPU): the
// whole glyph set's path data parsed the first time against the set painted at 24 px from the
// path cache, and the card shadow at 380 x 470 painted first (blurred) and again from its
// cache, at 1x and on a 2x screen. Every call is timed on its own; p50, p99 and the maximum are reported.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <vector>

#include "LatencySamples.h"
#include "app/itsm/ui/foundation/card_painters.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/svg_path.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "WidgetBenchMain.h"

namespace {

template <typename Call>
void timeCalls(benchmark::State& state, Call call) {
    std::vector<double> samples;
    samples.reserve(100000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const auto end = std::chrono::steady_clock::now();
        if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "us");
}

std::vector<QString> glyphTexts() {
    std::vector<QString> texts;
    for (const auto& named : ItsmGlyphs::all())
        for (const GlyphElement& element : named.glyph().elements)
            if (const auto* path = std::get_if<GlyphPath>(&element)) texts.push_back(path->data);
    return texts;
}

void BM_GlyphSetFirstParse(benchmark::State& state) {
    const std::vector<QString> texts = glyphTexts();
    timeCalls(state, [&] {
        for (const QString& text : texts) benchmark::DoNotOptimize(parseSvgPath(text));
    });
    state.counters["paths"] = static_cast<double>(texts.size());
}
BENCHMARK(BM_GlyphSetFirstParse);

void paintSet(QPainter& painter) {
    int i = 0;
    for (const auto& named : ItsmGlyphs::all()) {
        GlyphPainter(&named.glyph(), Qt::black).paint(painter, QRectF((i % 8) * 28, (i / 8) * 28, 24, 24));
        ++i;
    }
}

void BM_GlyphSetCachedPaint24(benchmark::State& state) {
    QImage image(8 * 28, 6 * 28, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter warm(&image);
        paintSet(warm);
    }
    timeCalls(state, [&] {
        QPainter painter(&image);
        paintSet(painter);
    });
}
BENCHMARK(BM_GlyphSetCachedPaint24);

void shadowPaint(benchmark::State& state, bool first, double ratio = 1) {
    const ItsmThemePtr theme = ItsmTheme::macos(ItsmBrightness::light, false);
    const QSizeF card(380, 470);
    const double reach = _OuterShadowPainter::reach(theme->elevation->card);
    QImage image(((card + QSizeF(2 * reach, 2 * reach)) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    const auto paint = [&] {
        QPainter painter(&image);
        painter.translate(reach, reach);
        _OuterShadowPainter(&theme->elevation->card, theme->radii->card).paint(painter, card);
    };
    if (!first) paint();
    timeCalls(state, [&] {
        if (first) _OuterShadowPainter::_clearCache();
        paint();
    });
}

void BM_CardShadowFirstPaint(benchmark::State& state) { shadowPaint(state, true); }
void BM_CardShadowCachedPaint(benchmark::State& state) { shadowPaint(state, false); }
// A 2x screen: four times the pixels of the same card.
void BM_CardShadowFirstPaint2x(benchmark::State& state) { shadowPaint(state, true, 2); }
void BM_CardShadowCachedPaint2x(benchmark::State& state) { shadowPaint(state, false, 2); }
BENCHMARK(BM_CardShadowFirstPaint)->Iterations(30);
BENCHMARK(BM_CardShadowCachedPaint);
BENCHMARK(BM_CardShadowFirstPaint2x)->Iterations(30);
BENCHMARK(BM_CardShadowCachedPaint2x);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
