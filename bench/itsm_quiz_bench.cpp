// The quiz card and the campaign view on the offscreen platform, each sample one frame:
// - a 50-question quiz in progress answering its countdown's notification once a second (the
//   pill's digits and, under a minute, the band), with the frame painted;
// - the same card starting a new attempt (a new timer object, the card built again), laid out
//   and painted;
// - the campaign view over the real engine and store switching between a notice, a poll, a link
//   and the quiz, laid out and painted.
// Target: p99 under 16 ms for each.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimeZone>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <vector>

#include "ItsmBenchRoot.h"
#include "LatencySamples.h"
#include "WidgetBenchMain.h"
#include "app/itsm/ui/components/quiz_card.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/tests/itsm/campaign_samples.h"
#include "app/tests/itsm/engine_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QDateTime kNow(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

jsonRead::Instant instant(const QDateTime& at) { return jsonRead::Instant(std::chrono::milliseconds(at.toMSecsSinceEpoch())); }

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// 50 questions of the three quiz kinds, options with sentence-long labels.
ItsmMessage bigQuiz() {
    ItsmMessage m;
    RenderSpec& s = m.rendering;
    s.id = QStringLiteral("9b1c2d3e-41aa-4000-8000-000000000050");
    s.type = CampaignType::quiz;
    s.subKind = QStringLiteral("security_awareness");
    s.sender = Sender{QStringLiteral("IT Security"), true};
    s.title = QStringLiteral("Annual security awareness check");
    s.sticky = true;
    for (int n = 1; n <= 50; ++n) {
        Question q;
        q.id = QStringLiteral("q%1").arg(n);
        q.qtype = n % 3 == 0 ? QuestionType::yesNo : n % 3 == 1 ? QuestionType::single : QuestionType::multiple;
        q.prompt = QStringLiteral("Question %1: which of these would you do when an email asks you to act at once?").arg(n);
        if (q.qtype != QuestionType::yesNo) {
            for (int o = 1; o <= 5; ++o)
                q.options.push_back({QStringLiteral("o%1").arg(o), QStringLiteral("Option %1, a sentence long enough to wrap in the card").arg(o),
                                     std::nullopt});
        }
        s.questions.push_back(q);
    }
    s.quiz = QuizSettings{3600s, 80, true, QuizRetake{true, 3}};
    m.trust.companyName = QStringLiteral("Acme Corporation");
    m.trust.sentAt = instant(kNow.addSecs(-600));
    return m;
}

struct Host {
    QWidget window;
    QVBoxLayout* layout;
    Host() : layout(new QVBoxLayout(&window)) {
        ItsmClock::place(&window, ItsmClock{kNow, ItsmTimeFormat()});
        window.resize(460, 1400);
        window.show();
    }
};

QuizCardInputs quizInputs(QuizTimerController* timer) {
    QuizCardInputs in;
    in.message = bigQuiz();
    in.timer = timer;
    in.phase = QuizPhase::inProgress;
    AnswerDraft draft = AnswerDraft::empty();
    for (int n = 1; n <= 24; ++n) draft = draft.withAnswer(QStringLiteral("q%1").arg(n * 2 + 1), AnswerValue{BoolAnswer{true}});
    in.draft = draft.atQuestion(25);
    in.onDraftChanged = [](const AnswerDraft&) {};
    in.onSubmit = [](const QuizSubmission&) {};
    in.attempt = 2;
    in.maxHeight = 900;
    return in;
}

void BM_QuizTimerNotification(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    Host host;
    QuizTimerController::Duration elapsed{0};
    auto fresh = [&elapsed] { return std::make_unique<QuizTimerController>([&elapsed] { return elapsed; }, 3600s, 125s, 3475s); };
    std::unique_ptr<QuizTimerController> timer = fresh();
    auto* card = new QuizCard(quizInputs(timer.get()), &host.window);
    host.layout->addWidget(card);
    QApplication::processEvents();
    card->grab();
    // One pass down through the last minute untimed: the caution look's first paint is not per tick.
    for (int second = 0; second < 70; ++second) {
        timer->start();
        elapsed += 1s;
        timer->pause();
        zeph::bench::paintPendingFrame(host.window);
    }
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        timer->start();  // its own notification, untimed
        elapsed += 1s;
        state.ResumeTiming();
        const auto start = Clock::now();
        timer->pause();  // the last sample: one second less shown, the card follows
        zeph::bench::paintPendingFrame(host.window);
        samples.push_back(msSince(start));
        if (timer->secondsLeft() < 2) {
            // Back above a minute on a new countdown: the band comes and goes again.
            state.PauseTiming();
            std::unique_ptr<QuizTimerController> next = fresh();
            card->setInputs(quizInputs(next.get()));
            timer = std::move(next);
            QApplication::processEvents();
            state.ResumeTiming();
        }
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    delete card;
    ItsmAnimationClock::setManual(false);
}

void BM_QuizNewAttemptRebuild(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    Host host;
    QuizTimerController::Duration elapsed{0};
    std::vector<std::unique_ptr<QuizTimerController>> timers;
    timers.push_back(std::make_unique<QuizTimerController>([&elapsed] { return elapsed; }, 3600s, 3600s, 0s));
    auto* card = new QuizCard(quizInputs(timers.back().get()), &host.window);
    host.layout->addWidget(card);
    QApplication::processEvents();
    card->grab();
    std::vector<double> samples;
    std::int64_t attempt = 2;
    for (auto _ : state) {
        state.PauseTiming();
        timers.push_back(std::make_unique<QuizTimerController>([&elapsed] { return elapsed; }, 3600s, 3600s, 0s));
        QuizCardInputs in = quizInputs(timers.back().get());
        in.attempt = ++attempt;
        state.ResumeTiming();
        const auto start = Clock::now();
        card->setInputs(std::move(in));  // another attempt: the card starts over and is built again
        QApplication::sendPostedEvents();
        zeph::bench::paintPendingFrame(host.window);
        samples.push_back(msSince(start));
        state.PauseTiming();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        timers.erase(timers.begin());
        state.ResumeTiming();
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    delete card;
    ItsmAnimationClock::setManual(false);
}

void BM_CampaignViewSwitchesCards(benchmark::State& state) {
    using namespace campaign_samples;
    ItsmBenchRoot root("itsm-quiz-bench");
    ItsmAnimationClock::setManual(true);
    {
        EngineRig rig;
        ItsmEngine& engine = rig.start();
        rig.store.state().enabled = true;
        const Instant sent = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
        Json notice = rendering("n-1", "notice");
        std::string body;
        while (body.size() < 3000) body += "Save your work and **restart** before Friday; see [the guide](https://docs.example.com/guide). ";
        notice["body_md"] = body;
        Json quiz = rendering("z-1", "quiz");
        Json questions = Json::array();
        for (int n = 1; n <= 50; ++n) questions.push_back(Json{{"id", "q" + std::to_string(n)}, {"qtype", "yes_no"}, {"prompt", "Is this safe?"}});
        quiz["questions"] = questions;
        for (const Json& made : {notice, rendering("p-1", "poll"), rendering("l-1", "link"), quiz}) {
            rig.store.state().campaigns.put(record(made, sent));
        }
        const QString ids[] = {QStringLiteral("n-1"), QStringLiteral("p-1"), QStringLiteral("l-1"), QStringLiteral("z-1")};
        Host host;
        auto inputsOf = [&](const QString& id) {
            ItsmCampaignViewInputs in;
            in.message = *engine.message(id);
            in.maxHeight = 900;
            in.onOpenInbox = [] {};
            return in;
        };
        auto* view = new ItsmCampaignView(engine, inputsOf(ids[0]), &host.window);
        host.layout->addWidget(view);
        QApplication::processEvents();
        // Fonts, glyphs and each card kind's first layout are loaded once per process, not per switch.
        for (const QString& id : ids) {
            view->setInputs(inputsOf(id));
            QApplication::processEvents();
            view->grab();
        }
        std::vector<double> samples;
        std::vector<double> byKind[4];
        int next = 1;
        for (auto _ : state) {
            const int kind = next++ % 4;
            const auto start = Clock::now();
            view->setInputs(inputsOf(ids[kind]));
            QApplication::sendPostedEvents();
            zeph::bench::paintPendingFrame(host.window);
            samples.push_back(msSince(start));
            byKind[kind].push_back(samples.back());
            state.PauseTiming();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            state.ResumeTiming();
        }
        zeph::bench::reportPercentiles(state, std::move(samples), "ms");
        // Each card's own maximum, to tell which one a slow switch was.
        const char* names[] = {"notice", "poll", "link", "quiz"};
        for (int kind = 0; kind < 4; ++kind) {
            if (!byKind[kind].empty())
                state.counters[std::string("max_") + names[kind] + "_ms"] = *std::max_element(byKind[kind].begin(), byKind[kind].end());
        }
        delete view;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ItsmAnimationClock::setManual(false);
}

BENCHMARK(BM_QuizTimerNotification)->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(BM_QuizNewAttemptRebuild)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CampaignViewSwitchesCards)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
