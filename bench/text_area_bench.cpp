// The text area taking a pasted log: a one-line paste of 1 MB into an empty area limited to
// 4000 code points, from the clipboard as Ctrl+V takes it, up to the area laid out again at its
// width. Every paste is timed on its own; p50, p99 and the maximum are reported. The budget is
// 100 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>

#include <chrono>
#include <vector>

#include "LatencySamples.h"
#include "app/itsm/ui/foundation/text_area.h"
#include "WidgetBenchMain.h"

namespace {

void BM_Paste1MbOneLine(benchmark::State& state) {
    QApplication::clipboard()->setText(QString(1024 * 1024, u'x'));
    std::vector<double> samples;
    samples.reserve(1000);
    for (auto _ : state) {
        ItsmTextArea area("", ItsmTextAreaOptions{"Details", "", 4000, 3, 8});
        area.resize(360, 200);
        area.show();
        const auto start = std::chrono::steady_clock::now();
        area.editor()->paste();
        area.resize(area.width(), area.heightForWidth(area.width()));
        QApplication::processEvents();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(area.text().size());
        if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}

BENCHMARK(BM_Paste1MbOneLine)->Name("paste_1mb_ms")->Iterations(30);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
