// The support page under upload progress: the page updated once per progress step with 200
// tickets listed, and with a thread of 100 messages open (in-place update plus the frame drawn),
// and the list scrolled a step per frame. Each sample is one update or one frame.
//
// queued_step_ms: a queued request's upload moving one 5 % step with 1,000 tickets listed (the
// snapshot handed over, the page updated and the frame drawn). keystroke_ms: one key typed into
// the reply box of a thread with 2,500 tickets listed (the key handled, the frame drawn).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <chrono>
#include <vector>

#include "LatencySamples.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/text_area.h"
#include "app/tests/support/support_page_fixture.h"
#include "WidgetBenchMain.h"

namespace {

using namespace SupportPageFixture;
using Clock = std::chrono::steady_clock;

SupportPageData listed(int tickets) {
    std::vector<SupportTicket> all;
    for (int n = 0; n < tickets; ++n)
        all.push_back(ticket(n, QStringLiteral("Request %1: the VPN drops every few minutes while on calls").arg(n),
                             n % 3 == 0 ? SupportStatus::inProgress : SupportStatus::open,
                             {reply(1, QStringLiteral("Sam Rivera"), QStringLiteral("Could you send a screenshot?"), n)}));
    return data(std::move(all));
}

// One sample per progress step: setData with the composer's video 5 % further, then one frame.
void runProgress(benchmark::State& state, bool threadOpen) {
    ItsmAnimationClock::setManual(true);
    SupportPageData d = listed(200);
    const SupportTicket thread = longThread();
    d.tickets.insert(d.tickets.begin(), thread);
    auto composer = std::make_shared<SupportReplyItem>();
    composer->ticket = thread.id;
    composer->body = QStringLiteral("Here is the clip");
    auto video = file(QStringLiteral("clip.mp4"), 50'000'000, 0, true, QStringLiteral("00000000000000aa"));
    video->mime = SupportMime::mp4;
    composer->files = {video};
    d.composers[thread.id] = composer;
    Recorder recorder;
    SupportViewInputs in;
    in.data = d;
    in.now = now();
    in.callbacks = recorder.callbacks();
    if (threadOpen) in.openTicket = thread.id;
    else in.initialTab = SupportTab::myRequests;
    SupportView view(std::move(in));
    view.resize(680, 760);
    view.show();
    QApplication::processEvents();
    std::vector<double> updates, frames;
    int step = 0;
    for (auto _ : state) {
        step = step % 21 + 1;
        auto next = std::make_shared<SupportReplyFile>(*video);
        next->sentBytes = video->size * step / 21;
        auto item = std::make_shared<SupportReplyItem>(*composer);
        item->files = {next};
        d.composers[thread.id] = item;
        const auto start = Clock::now();
        view.setData(d, now());
        QApplication::sendPostedEvents();
        const auto updated = Clock::now();
        zeph::bench::paintPendingFrame(view);
        const auto drawn = Clock::now();
        updates.push_back(std::chrono::duration<double, std::milli>(updated - start).count());
        frames.push_back(std::chrono::duration<double, std::milli>(drawn - start).count());
        state.PauseTiming();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    std::vector<double> sorted = updates;
    std::sort(sorted.begin(), sorted.end());
    state.counters["update_p50_ms"] = sorted[sorted.size() / 2];
    state.counters["update_p99_ms"] = sorted[static_cast<std::size_t>(0.99 * (sorted.size() - 1))];
    state.counters["update_max_ms"] = sorted.back();
    zeph::bench::reportPercentiles(state, std::move(frames), "ms");
    ItsmAnimationClock::setManual(false);
}

void BM_ProgressUpdateWithListOf200(benchmark::State& state) { runProgress(state, false); }
void BM_ProgressUpdateWithThreadOf100(benchmark::State& state) { runProgress(state, true); }
BENCHMARK(BM_ProgressUpdateWithListOf200)->Unit(benchmark::kMillisecond)->Iterations(105);
BENCHMARK(BM_ProgressUpdateWithThreadOf100)->Unit(benchmark::kMillisecond)->Iterations(105);

// One sample per iteration: `step`, then the frame drawn; `after` runs untimed.
template <class Step, class After>
void sampleFrames(benchmark::State& state, SupportView& view, Step step, After after) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        step();
        zeph::bench::paintPendingFrame(view);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        after();
        state.ResumeTiming();
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}

// The page over `d`, shown at the main window's size, on a ticket when one is given.
std::unique_ptr<SupportView> shownPage(Recorder& recorder, const SupportPageData& d, std::optional<QString> open) {
    SupportViewInputs in;
    in.data = d;
    in.now = now();
    in.callbacks = recorder.callbacks();
    in.openTicket = std::move(open);
    auto view = std::make_unique<SupportView>(std::move(in));
    view->resize(680, 760);
    view->show();
    QApplication::processEvents();
    return view;
}

void BM_QueuedStep(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    SupportPageData d = listed(1000);
    auto video = file(QStringLiteral("clip.mp4"), 50'000'000, 0, true, QStringLiteral("00000000000000aa"));
    video->mime = SupportMime::mp4;
    auto pending = std::make_shared<PendingSupport>();
    pending->draft = SupportDraft::compose(SupportCategory::laptop, QStringLiteral("Screen flickers"), QStringLiteral("Since this morning."));
    pending->files = {video};
    d.pending = {pending};
    Recorder recorder;
    const std::unique_ptr<SupportView> page = shownPage(recorder, d, std::nullopt);
    SupportView& view = *page;
    int step = 0;
    sampleFrames(
        state, view,
        [&] {
            step = step % 20 + 1;
            auto next = std::make_shared<SupportReplyFile>(*video);
            next->sentBytes = video->size * step / 20;
            auto request = std::make_shared<PendingSupport>(*pending);
            request->files = {next};
            d.pending = {request};
            view.setData(d, now());
        },
        [] { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_QueuedStep)->Name("queued_step_ms")->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_Keystroke(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    SupportPageData d = listed(2500);
    const SupportTicket open = d.tickets[1250];
    Recorder recorder;
    const std::unique_ptr<SupportView> page = shownPage(recorder, d, open.id);
    SupportView& view = *page;
    view.activateWindow();
    QApplication::processEvents();
    QPlainTextEdit* editor = view.state().replyArea()->editor();
    editor->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    int typed = 0;
    sampleFrames(
        state, view, [&] { QTest::keyClick(editor, static_cast<char>('a' + typed % 26)); },
        [&] {
            if (++typed % 200 != 0) return;
            editor->clear();
            QApplication::processEvents();
        });
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_Keystroke)->Name("keystroke_ms")->Unit(benchmark::kMillisecond)->Iterations(400);

void BM_ListScrollFrame(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    Recorder recorder;
    SupportViewInputs in;
    in.data = listed(200);
    in.now = now();
    in.callbacks = recorder.callbacks();
    SupportView view(std::move(in));
    view.resize(680, 760);
    view.show();
    QApplication::processEvents();
    QScrollArea* scroll = nullptr;
    for (QScrollArea* candidate : view.findChildren<QScrollArea*>())
        if (candidate->isVisible()) scroll = candidate;
    std::vector<double> frames;
    for (auto _ : state) {
        const auto start = Clock::now();
        QScrollBar* bar = scroll->verticalScrollBar();
        bar->setValue(bar->value() + 40 > bar->maximum() ? 0 : bar->value() + 40);
        zeph::bench::paintPendingFrame(view);
        frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    zeph::bench::reportPercentiles(state, std::move(frames), "ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_ListScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
