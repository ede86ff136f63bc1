// Building and laying out a card frame whose body is 40 paragraphs of plain text (4,000
// characters) at the card's width of 380, measured as the card host measures it (its height for
// the width, then a layout at that size), on the offscreen platform. Rows: the reader's text
// scale 1 and 2 (the body's styles scaled, the frame without a height limit, then with the 470
// limit where the body scrolls), and the same build followed by one paint into an image at device
// pixel ratios 1 and 2. p50, p99 and the maximum per card are reported.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "WidgetBenchMain.h"

namespace {

constexpr int kParagraphs = 40;

// 40 paragraphs of 100 characters each.
QString paragraphText(int index) {
    QString text = QStringLiteral("Paragraph %1: please save your work and restart your Mac so the security update installs. ").arg(index, 2, 10, QChar(u'0'));
    text.truncate(100);
    return text;
}

ItsmTextStyle scaled(ItsmTextStyle style, double scale) {
    style.size *= scale;
    style.lineHeight *= scale;
    return style;
}

std::unique_ptr<ItsmCard> buildCard(double textScale, std::optional<int> maxHeight) {
    const ItsmThemePtr theme = ItsmTheme::_platform(ItsmBrightness::light, false);
    auto* header = new ItsmTextLabel(QStringLiteral("Restart to finish the security update"), scaled(theme->typography->heading, textScale),
                                     theme->colors->textPrimary);
    header->setContentsMargins(16, 12, 16, 0);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(12);
    for (int i = 0; i < kParagraphs; ++i)
        layout->addWidget(new ItsmTextLabel(paragraphText(i), scaled(theme->typography->body, textScale), theme->colors->textPrimary));
    ItsmCardParts parts;
    parts.header = header;
    parts.body = body;
    parts.maxHeight = maxHeight;
    return std::make_unique<ItsmCard>(std::move(parts));
}

// The host's measure: the height for the width, then the card laid out at that size.
int measureAndLayOut(ItsmCard& card) {
    const int height = card.hasHeightForWidth() ? card.heightForWidth(ItsmCard::kWidth) : card.sizeHint().height();
    card.resize(ItsmCard::kWidth, height);
    card.show();
    return height;
}

double elapsedUs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_CardBuildAndLayout(benchmark::State& state) {
    const double textScale = static_cast<double>(state.range(0));
    const std::optional<int> maxHeight = state.range(1) > 0 ? std::optional<int>(static_cast<int>(state.range(1))) : std::nullopt;
    std::vector<double> samples;
    int height = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<ItsmCard> card = buildCard(textScale, maxHeight);
        height = measureAndLayOut(*card);
        samples.push_back(elapsedUs(start));
        state.PauseTiming();
        card.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["card_height"] = height;
    zeph::bench::reportPercentiles(state, std::move(samples), "us");
}
BENCHMARK(BM_CardBuildAndLayout)->Args({1, 0})->Args({2, 0})->Args({1, 470})->Args({2, 470})->Unit(benchmark::kMicrosecond);

// The build alone (the parts made and handed to the frame), for comparison.
void BM_CardBuildOnly(benchmark::State& state) {
    const std::optional<int> maxHeight = state.range(0) > 0 ? std::optional<int>(static_cast<int>(state.range(0))) : std::nullopt;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<ItsmCard> card = buildCard(1.0, maxHeight);
        samples.push_back(elapsedUs(start));
        state.PauseTiming();
        card.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "us");
}
BENCHMARK(BM_CardBuildOnly)->Arg(0)->Arg(470)->Unit(benchmark::kMicrosecond);

void BM_CardBuildLayoutAndPaint(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<ItsmCard> card = buildCard(1.0, 470);
        measureAndLayOut(*card);
        QImage image(card->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        card->render(&image);
        samples.push_back(elapsedUs(start));
        state.PauseTiming();
        card.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "us");
}
BENCHMARK(BM_CardBuildLayoutAndPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
