// Organisation text as the cards show it: parse, build of the block widgets and layout at the
// card's text width (348) of a realistic 4000-character campaign body and of hostile bodies of
// the same size (runs of unmatched "**", a 2000-backtick run, quotes nested on every line), a
// body with 1000 link definitions, and a 100 KB inbox text; and the parser alone on the body.
// Two shapes that once made the scanners go back over the rest of the text, a run of "[" closed
// by one "]" at the end and "[a](x" repeated (links never closed), at 10 KB and 100 KB, parsed
// alone and built. Every build is timed on its own; p50, p99 and the maximum are reported. The
// frame budget is 16 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <vector>

#include "LatencySamples.h"
#include "app/itsm/ui/foundation/markdown.h"
#include "WidgetBenchMain.h"

namespace {

constexpr int kWidth = 348;

QString fitted(const QString& unit, qsizetype size) {
    QString text;
    while (text.size() < size) text += unit;
    return text.left(size);
}

QString campaignBody(qsizetype size) {
    return fitted(QStringLiteral(
                      "Hello team,\nthis week we move the **VPN gateway** to a new address, see [the guide](https://docs.example.com/vpn).\n\n"
                      "- Restart your Mac *once* the update is in,\n  so the new profile is used.\n- Keep `Varn` running.\n"
                      "1. Open the guide\n2. Follow [the steps][steps]\n\n[steps]: https://docs.example.com/steps\n"
                      "> **From:** IT desk\n> Questions? Write to [IT](mailto:it@example.com).\n\n"),
                  size);
}

QString definitionsBody() {
    QString text;
    for (int i = 0; i < 1000; ++i) text += QStringLiteral("[d%1]: https://docs.example.com/%1\n").arg(i);
    for (int i = 0; i < 200; ++i) text += QStringLiteral("See [d%1] and [x][d%2].\n").arg(i).arg(999 - i);
    return text;
}

QString nestedQuotes(qsizetype size) {
    return fitted(QStringLiteral("> quoted line\n> > deeper line\n> > > deepest line\nplain line\n"), size);
}

void timeBuild(benchmark::State& state, const QString& text) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    std::vector<double> samples;
    samples.reserve(2000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto* markdown = new ItsmMarkdown(text, [](const QUrl&) {});
        layout->addWidget(markdown);
        const int height = layout->heightForWidth(kWidth);
        host.resize(kWidth, height);
        layout->activate();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(height);
        delete markdown;
        if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    state.counters["chars"] = static_cast<double>(text.size());
}

QString openBrackets(qsizetype size) { return QString(size - 1, u'[') + u']'; }
QString openLinks(qsizetype size) { return fitted(QStringLiteral("[a](x"), size); }

void timeParse(benchmark::State& state, const QString& text) {
    std::vector<double> samples;
    samples.reserve(2000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const MdDefinitions definitions = ItsmMarkdownParser::definitions(text);
        size_t pieces = 0;
        for (const MdBlock& block : ItsmMarkdownParser::blocks(text)) pieces += ItsmMarkdownParser::inlines(block.text, definitions).size();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pieces);
        if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    state.counters["chars"] = static_cast<double>(text.size());
}

// The parser alone over the same body: what of the build is text processing.
void BM_ParseOnlyCampaignBody4000(benchmark::State& state) { timeParse(state, campaignBody(4000)); }

// Building the block widgets without laying them out.
void BM_BuildOnlyCampaignBody4000(benchmark::State& state) {
    const QString text = campaignBody(4000);
    std::vector<double> samples;
    samples.reserve(2000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto* markdown = new ItsmMarkdown(text, [](const QUrl&) {});
        const auto end = std::chrono::steady_clock::now();
        delete markdown;
        if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}

void BM_CampaignBody4000(benchmark::State& state) { timeBuild(state, campaignBody(4000)); }
void BM_UnmatchedDoubleStars4000(benchmark::State& state) { timeBuild(state, fitted(QStringLiteral("** x "), 4000)); }
void BM_StarRun4000(benchmark::State& state) { timeBuild(state, QString(4000, u'*')); }
void BM_BacktickRun2000(benchmark::State& state) { timeBuild(state, QString(2000, u'`') + fitted(QStringLiteral("code ` ``"), 2000)); }
void BM_OpenBrackets4000(benchmark::State& state) { timeBuild(state, fitted(QStringLiteral("[a]( "), 4000)); }
void BM_Definitions1000(benchmark::State& state) { timeBuild(state, definitionsBody()); }
void BM_NestedQuotes4000(benchmark::State& state) { timeBuild(state, nestedQuotes(4000)); }
void BM_InboxText100K(benchmark::State& state) { timeBuild(state, campaignBody(100 * 1024)); }
void BM_ParseOnlyOpenBrackets10K(benchmark::State& state) { timeParse(state, openBrackets(10 * 1024)); }
void BM_ParseOnlyOpenBrackets100K(benchmark::State& state) { timeParse(state, openBrackets(100 * 1024)); }
void BM_ParseOnlyOpenLinks10K(benchmark::State& state) { timeParse(state, openLinks(10 * 1024)); }
void BM_ParseOnlyOpenLinks100K(benchmark::State& state) { timeParse(state, openLinks(100 * 1024)); }
void BM_OpenBrackets10K(benchmark::State& state) { timeBuild(state, openBrackets(10 * 1024)); }
void BM_OpenBrackets100K(benchmark::State& state) { timeBuild(state, openBrackets(100 * 1024)); }
void BM_OpenLinks10K(benchmark::State& state) { timeBuild(state, openLinks(10 * 1024)); }
void BM_OpenLinks100K(benchmark::State& state) { timeBuild(state, openLinks(100 * 1024)); }

BENCHMARK(BM_ParseOnlyCampaignBody4000)->Iterations(300);
BENCHMARK(BM_BuildOnlyCampaignBody4000)->Iterations(300);
BENCHMARK(BM_CampaignBody4000)->Iterations(300);
BENCHMARK(BM_UnmatchedDoubleStars4000)->Iterations(300);
BENCHMARK(BM_StarRun4000)->Iterations(300);
BENCHMARK(BM_BacktickRun2000)->Iterations(300);
BENCHMARK(BM_OpenBrackets4000)->Iterations(300);
BENCHMARK(BM_Definitions1000)->Iterations(300);
BENCHMARK(BM_NestedQuotes4000)->Iterations(300);
BENCHMARK(BM_InboxText100K)->Iterations(20);
BENCHMARK(BM_ParseOnlyOpenBrackets10K)->Iterations(200);
BENCHMARK(BM_ParseOnlyOpenBrackets100K)->Iterations(100);
BENCHMARK(BM_ParseOnlyOpenLinks10K)->Iterations(200);
BENCHMARK(BM_ParseOnlyOpenLinks100K)->Iterations(100);
BENCHMARK(BM_OpenBrackets10K)->Iterations(100);
BENCHMARK(BM_OpenBrackets100K)->Iterations(30);
BENCHMARK(BM_OpenLinks10K)->Iterations(100);
BENCHMARK(BM_OpenLinks100K)->Iterations(30);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
