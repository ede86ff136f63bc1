// The poll card on the offscreen platform with 20 questions of all seven kinds and long option
// labels, at the card width 380: building the card (layout and a first paint of the whole card
// into an image at device pixel ratio 1 and 2), the frame of a page change (the next question's
// field built, the slide started, laid out and the window's dirty region painted) and a frame
// while the slide runs (its moving part drawn at ratio 1 and 2). Page-change frames paint at the
// window's own ratio: run once more with QT_SCALE_FACTOR=2 for 2×. Target: p99 under 16.7 ms
// per frame.
//
// Organisation content at its bounds: options_100_build_ms builds and paints a poll whose one
// question has the most options a question keeps (100, labels of 500 characters; target p99 under
// 16.7 ms); feed_30000_options_ms reads a feed page holding a question of 30,000 options and a
// 1.6 MB prompt from its bytes, bounds it as the engine stores it, reads the rendering and builds
// and paints the card (target p99 at most 100 ms).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTimeZone>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "WidgetBenchMain.h"
#include "app/itsm/data/feed_wire.h"
#include "app/itsm/ui/components/poll_card.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/time_format.h"

namespace {

using Clock = std::chrono::steady_clock;

const QDateTime kNow(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

QString longLabel(int question, int option) {
    return QStringLiteral("Option %1.%2: the shared drive with the team's design documents, specifications and the "
                          "meeting notes of the last quarter")
        .arg(question)
        .arg(option);
}

ItsmMessage twentyQuestions() {
    static const QuestionType kTypes[] = {QuestionType::star,       QuestionType::yesNo,  QuestionType::single,  QuestionType::multiple,
                                          QuestionType::scale0to10, QuestionType::likert, QuestionType::openText};
    ItsmMessage m;
    RenderSpec& s = m.rendering;
    s.id = QStringLiteral("bench-poll");
    s.type = CampaignType::poll;
    s.sender = Sender{QStringLiteral("IT Service Desk"), true};
    s.title = QStringLiteral("Quarterly IT survey");
    s.bodyMd = QStringLiteral("Twenty short questions. **Your answers** shape the next quarter's plans.");
    s.snooze = SnoozePolicy{true, 3, std::chrono::seconds(3600)};
    for (int i = 0; i < 20; ++i) {
        Question q;
        q.id = QStringLiteral("q%1").arg(i);
        q.qtype = kTypes[i % 7];
        q.prompt = QStringLiteral("Question %1: how well did the last change to your workplace tools work for you?").arg(i + 1);
        q.help = QStringLiteral("Think of the last four weeks.");
        const int options = q.qtype == QuestionType::likert ? 5 : 6;
        if (q.qtype == QuestionType::single || q.qtype == QuestionType::multiple || q.qtype == QuestionType::likert)
            for (int k = 0; k < options; ++k) q.options.push_back({QStringLiteral("o%1").arg(k), longLabel(i, k), std::nullopt});
        if (q.qtype == QuestionType::multiple) {
            q.options.back().exclusive = true;
            q.maxSelect = 3;
        }
        if (q.qtype == QuestionType::star) q.commentMaxLength = 500;
        s.questions.push_back(q);
    }
    m.trust.companyName = QStringLiteral("Acme Corporation");
    m.trust.sentAt = jsonRead::Instant(std::chrono::milliseconds(kNow.addSecs(-600).toMSecsSinceEpoch()));
    return m;
}

ItsmMessage pollOf(std::vector<Question> questions) {
    ItsmMessage m = twentyQuestions();
    m.rendering.questions = std::move(questions);
    return m;
}

// One single-choice question with `count` options of `labelLength` characters.
Question manyOptions(int count, int labelLength) {
    Question q;
    q.id = QStringLiteral("q1");
    q.qtype = QuestionType::single;
    q.prompt = QStringLiteral("Which office do you work from most days?");
    for (int k = 0; k < count; ++k) {
        q.options.push_back({QStringLiteral("o%1").arg(k), QStringLiteral("Office %1 ").arg(k).leftJustified(labelLength, u'x'), std::nullopt});
    }
    return q;
}

// A feed page with one poll: a question of 30,000 options and a 1.6 MB prompt (1.1 MB of options).
std::string hugePollPage() {
    jsonRead::Json options = jsonRead::Json::array();
    for (int i = 0; i < 30000; ++i) options.push_back(jsonRead::Json{{"id", "o" + std::to_string(i)}, {"label", "Office " + std::to_string(i)}});
    jsonRead::Json rendering{{"schema_version", 2},
                             {"id", "huge"},
                             {"rev", 1},
                             {"type", "poll"},
                             {"title", "Offices"},
                             {"questions", jsonRead::Json::array({jsonRead::Json{{"id", "q1"},
                                                                                 {"qtype", "single"},
                                                                                 {"prompt", std::string(1'600'000, 'p')},
                                                                                 {"options", options}}})}};
    jsonRead::Json campaign{{"campaign_id", "huge"},
                            {"render_spec", rendering},
                            {"trust", {{"sender_name", "IT"}, {"sent_at", "2026-03-12T14:20:00Z"}}},
                            {"delivery", {{"snooze_count", 0}}}};
    return jsonRead::Json{{"enabled", true}, {"rev", 1}, {"has_more", false}, {"reset", false},
                          {"campaigns", jsonRead::Json::array({campaign})}, {"tombstones", jsonRead::Json::array()}, {"next_poll_s", 300}}
        .dump();
}

struct Host {
    QWidget window;
    QVBoxLayout* layout;
    Host() : layout(new QVBoxLayout(&window)) {
        ItsmClock::place(&window, ItsmClock{kNow, ItsmTimeFormat()});
        window.resize(460, 2400);
        window.show();
    }
};

PollCard* makePoll(QWidget* parent, ItsmMessage message = twentyQuestions()) {
    PollCardInputs in;
    in.message = std::move(message);
    in.onDraftChanged = [](const AnswerDraft&) {};
    in.onSubmit = [](const PollSubmission&) {};
    in.onSnooze = [](const SnoozeOption&) {};
    in.onDismiss = [] {};
    in.onFinish = [] {};
    in.firstName = QStringLiteral("Ana");
    return new PollCard(std::move(in), parent);
}

// Lays the card out at 380 and paints it into an image at `ratio`: one frame.
void frame(PollCard& card, double ratio) {
    QApplication::sendPostedEvents();
    card.resize(380, card.heightForWidth(380) > 0 ? card.heightForWidth(380) : card.sizeHint().height());
    QApplication::sendPostedEvents();
    QImage image(card.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    card.render(&image);
}

// One frame of the window as the window system asks for it: layout, then the dirty region.
void windowFrame(Host& host) { zeph::bench::paintPendingFrame(host.window); }

double elapsedMs(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Builds and paints the card of `message` once per iteration, after a first card that loads fonts and caches.
void buildLoop(benchmark::State& state, const ItsmMessage& message, double ratio) {
    ItsmAnimationClock::setManual(true);
    Host host;
    {
        std::unique_ptr<PollCard> warm(makePoll(&host.window, message));  // fonts and caches load once
        frame(*warm, ratio);
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        PollCard* card = makePoll(&host.window, message);
        host.layout->addWidget(card);
        frame(*card, ratio);
        samples.push_back(elapsedMs(start));
        state.PauseTiming();
        delete card;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}

void BM_PollBuild(benchmark::State& state) { buildLoop(state, twentyQuestions(), static_cast<double>(state.range(0))); }

void BM_Options100Build(benchmark::State& state) { buildLoop(state, pollOf({manyOptions(100, 500)}), 1); }

void BM_Feed30000Options(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    Host host;
    const std::string body = hugePollPage();
    const std::size_t maxBytes = 16u << 20;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::optional<FeedSnapshot> page = parseFeed(body, maxBytes);
        if (!page || page->campaigns.size() != 1) {
            state.SkipWithError("the page did not read");
            return;
        }
        const jsonRead::Json stored = RenderSpec::boundedForStorage(page->campaigns.front().renderSpec);
        ItsmMessage message = twentyQuestions();
        message.rendering = RenderSpec::fromJson(&stored);
        PollCard* card = makePoll(&host.window, std::move(message));
        host.layout->addWidget(card);
        frame(*card, 1);
        samples.push_back(elapsedMs(start));
        state.PauseTiming();
        if (card->questionCount() != 1 || card->inputs().message.rendering.questions.front().options.size() != 100)
            state.SkipWithError("the question was not bounded");
        delete card;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}

// Pages forward through all 20 questions and back again; `midSlide` times a frame 100 ms into
// each slide instead of the frame of the change itself.
void pageChange(benchmark::State& state, bool midSlide) {
    const double ratio = midSlide ? static_cast<double>(state.range(0)) : 1.0;
    ItsmAnimationClock::setManual(true);
    Host host;
    PollCard* card = makePoll(&host.window);
    host.layout->addWidget(card, 0, Qt::AlignTop | Qt::AlignHCenter);
    windowFrame(host);
    windowFrame(host);
    std::vector<double> samples;
    int step = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const int next = card->index() + step;
        if (next < 0 || next >= card->questionCount()) step = -step;
        ItsmAnimationClock::advance(std::chrono::milliseconds(400));  // the last slide has ended
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
        if (midSlide) {
            state.PauseTiming();
            card->_go(card->index() + step);
            windowFrame(host);
            ItsmAnimationClock::advance(std::chrono::milliseconds(100));
            if (!card->pageSwitcher()->running()) state.SkipWithError("the slide is not running 100 ms in");
            state.ResumeTiming();
            // The slide's frame: the height step laid out, the moving page drawn from its snapshots.
            const auto start = Clock::now();
            QApplication::sendPostedEvents();
            QWidget* slide = card->blockHeight();
            QImage image(slide->size() * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            slide->render(&image);
            samples.push_back(elapsedMs(start));
        } else {
            const auto start = Clock::now();
            card->_go(card->index() + step);
            windowFrame(host);
            samples.push_back(elapsedMs(start));
        }
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    delete card;
    ItsmAnimationClock::setManual(false);
}

void BM_PollPageChange(benchmark::State& state) { pageChange(state, false); }
void BM_PollSlideFrame(benchmark::State& state) { pageChange(state, true); }

BENCHMARK(BM_PollBuild)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Options100Build)->Name("options_100_build_ms")->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Feed30000Options)->Name("feed_30000_options_ms")->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_PollPageChange)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_PollSlideFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
