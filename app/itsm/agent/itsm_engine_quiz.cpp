// The quiz flow: one attempt at a time per quiz, its countdown saved so that it survives restarts
// and sleep, the submission by the user or by the clock, the backend's grading reply, the retake
// offer and the attempt number kept in step with the backend.

#include <QMetaObject>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/itsm_runtime.h"
#include "app/service/stack_trace.h"

namespace {

using Duration = QuizTimerController::Duration;

// Upper bound for the attempt number kept in the record, whether it comes from counting up or from
// a reply.
constexpr std::int64_t kMaxStoredAttempt = 1000;
// Above this number _resyncAttempt gives up instead of following the backend's count.
constexpr std::int64_t kMaxResyncAttempt = 100;

StoredQuiz& quizOf(CampaignRecord& record) {
    // Creates the quiz state if it is missing, so calling this changes the record. quizView works
    // on a copy instead, to leave the record alone.
    if (!record.quiz) record.quiz = StoredQuiz{};
    return *record.quiz;
}

std::int64_t wholeMs(Duration value) { return std::chrono::duration_cast<std::chrono::milliseconds>(value).count(); }

Duration fromMs(std::int64_t ms) { return std::chrono::duration_cast<Duration>(std::chrono::milliseconds(ms)); }

// Whole seconds, a part of a second counting as one.
std::int64_t secondsUp(Duration value) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(value);
    // The cast cuts off the fraction: 4200 ms gives 4 and the comparison adds 1, while exactly
    // 4000 ms stays 4.
    return seconds.count() + (value > seconds ? 1 : 0);
}

}  // namespace

Duration ItsmEngine::_quizLimit(const CampaignRecord& record) {
    const RenderSpec& rendering = _messageOf(record).rendering;
    // The limit in the message comes first; the configured default serves messages without a quiz
    // specification.
    if (rendering.quiz) return std::chrono::duration_cast<Duration>(rendering.quiz->timeLimit);
    return std::chrono::duration_cast<Duration>(ItsmConfig::_s(ItsmKey::engineQuizDefaultLimitS));
}

QuizRetake ItsmEngine::_retakeOf(const CampaignRecord& record) {
    const RenderSpec& rendering = _messageOf(record).rendering;
    return rendering.quiz ? rendering.quiz->retake : QuizRetake::singleAttempt();
}

// Creates the countdown on first use from the saved times and returns the same one afterwards. The
// reference lasts until the timer is taken out of _timers and the retired ones are cleared.
QuizTimerController& ItsmEngine::timerFor(const QString& id) {
    if (const auto found = _timers.find(id); found != _timers.end()) return *found->second;
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr) throw std::out_of_range("no campaign record for a quiz countdown");
    const Duration limit = _quizLimit(*record);
    const std::optional<StoredQuiz>& stored = record->quiz;
    // The saved time is held within the current limit, so 700 s saved against a limit of 600 s
    // starts at 600 s.
    const Duration remaining =
        std::clamp(stored && stored->remainingMs ? fromMs(*stored->remainingMs) : limit, Duration::zero(), limit);
    // Without a saved value the used time follows from the rest: a limit of 600 s with 450 s left
    // gives 150 s. It has no upper bound, because time with the app closed may carry it past the
    // limit.
    const Duration used =
        std::max(Duration::zero(), stored && stored->usedMs ? fromMs(*stored->usedMs) : limit - remaining);
    auto owned = std::make_unique<QuizTimerController>([this] { return quizClock(); }, limit, remaining, used);
    QuizTimerController* timer = owned.get();
    // Held by shared pointer so that copies of the listener work on the same number.
    auto lastSaved = std::make_shared<std::int64_t>(secondsUp(remaining));
    timer->addListener(guarded(QStringLiteral("ITSM: quiz countdown failed"), [this, id, timer, lastSaved] {
        // A countdown taken out of service (submitted, retaken, closed) writes nothing more.
        const auto current = _timers.find(id);
        if (current == _timers.end() || current->second.get() != timer) return;
        CampaignRecord* held = _recordOf(id);
        if (held == nullptr) return;
        StoredQuiz& quiz = quizOf(*held);
        // The record in memory follows each announcement; only the request to write the document
        // is thinned out below.
        quiz.remainingMs = wholeMs(timer->remaining());
        quiz.usedMs = wholeMs(timer->used());
        quiz.savedAt = _now();
        const std::int64_t seconds = timer->secondsLeft();
        // The document is written about every five seconds of quiz time, not on every tick.
        if (std::abs(seconds - *lastSaved) > 4 || timer->isExpired()) {
            *lastSaved = seconds;
            store_.markDirty();
        }
        // This comes last because it takes the timer out of _timers. The object itself survives
        // this turn in _retiredTimers, so the listener does not run on a destroyed timer.
        if (timer->isExpired()) _timedOut(id);
    }));
    _timers.emplace(id, std::move(owned));
    return *timer;
}

QuizView ItsmEngine::quizView(const QString& id) {
    const CampaignRecord* record = _recordOf(id);
    const StoredQuiz quiz = record != nullptr && record->quiz ? *record->quiz : StoredQuiz{};
    QuizView view;
    view.attempt = quiz.attempt;
    switch (quiz.phase) {
        case StoredQuizPhase::intro:
            view.kind = QuizPhaseKind::intro;
            break;
        case StoredQuizPhase::inProgress:
            view.kind = QuizPhaseKind::inProgress;
            break;
        case StoredQuizPhase::submitted:
            view.kind = QuizPhaseKind::submitting;
            view.timedOutAt = quiz.timedOutAt;
            break;
        case StoredQuizPhase::result: {
            view.kind = QuizPhaseKind::result;
            // A stored result that cannot be parsed leaves the view without one, and the attempt
            // below falls back to the stored number.
            view.result = quiz.result ? QuizResult::fromJson(&*quiz.result) : std::nullopt;
            view.timedOutAt = quiz.timedOutAt;
            // The graded attempt and the stored counter can differ after _syncAttempts: a result
            // for attempt 1 with 2 used shows attempt 1 and a stored attempt of 2.
            view.attempt = view.result && view.result->attempt ? *view.result->attempt : quiz.attempt;
            view.storedAttempt = quiz.attempt;
            view.retakeOffered = quiz.retakeOffered && !quiz.finishing;
            break;
        }
    }
    return view;
}

void ItsmEngine::quizStarted(const QString& id) {
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed) return;
    // Only a quiz still in its intro can start, so a second call does not reset the start time of
    // a running attempt.
    if (record->quiz && record->quiz->phase != StoredQuizPhase::intro) return;
    QuizTimerController& timer = timerFor(id);
    StoredQuiz& quiz = quizOf(*record);
    quiz.phase = StoredQuizPhase::inProgress;
    quiz.remainingMs = wholeMs(timer.remaining());
    quiz.usedMs = wholeMs(timer.used());
    quiz.savedAt = _now();
    quiz.startedAt = quiz.savedAt;
    // Started after the phase is set, because _timedOut ignores an expiry in any phase but
    // inProgress.
    timer.start();
    _pinned = id;
    store_.markDirty();
    notify();
}

void ItsmEngine::submitQuiz(const QuizSubmission& submission) {
    ActionWrite write(*this);
    const QString id = submission.campaignId;
    CampaignRecord* record = _recordOf(id);
    // A completed record is not submitted again, for instance when the user submits just after the
    // clock did.
    if (record == nullptr || record->closed || record->completedAt) return;
    std::optional<std::int64_t> timedOutAt;
    if (submission.timedOut && record->draft) {
        // The question at which time ran out is noted only for a timed-out submission that has a
        // draft.
        if (const std::optional<AnswerDraft> draft = draftFor(id)) timedOutAt = draft->questionIndex();
    }
    _submitQuizRecord(*record, submission, timedOutAt);
    notify();
}

void ItsmEngine::_timedOut(const QString& id) {
    ActionWrite write(*this);
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed || record->completedAt) return;
    // An expiry that arrives after the attempt was submitted or graded is ignored.
    if (!record->quiz || record->quiz->phase != StoredQuizPhase::inProgress) return;
    // With no readable draft, an empty one is submitted, so running out of time still ends the
    // attempt.
    const AnswerDraft draft = draftFor(id).value_or(AnswerDraft::empty());
    const QuizSubmission submission = QuizSubmission::from(_messageOf(*record).rendering, draft, _now(), Duration::zero(), true);
    _submitQuizRecord(*record, submission, draft.questionIndex());
    notify();
}

void ItsmEngine::_submitQuizRecord(CampaignRecord& record, const QuizSubmission& submission, std::optional<std::int64_t> timedOutAt,
                                   std::optional<Duration> used) {
    // Copied because the record is looked up again by id after _complete instead of trusting the
    // reference.
    const QString id = record.id;
    // Out of service first, so the last sample's announcement cannot submit a second time.
    std::unique_ptr<QuizTimerController> timer;
    if (const auto found = _timers.find(id); found != _timers.end()) {
        timer = std::move(found->second);
        _timers.erase(found);
        timer->pause();
    }
    const Duration limit = _quizLimit(record);
    // The time used comes from the caller if given, then from the running timer, and last from the
    // submission: a limit of 600 s with 200 s left gives 400 s.
    if (!used) {
        if (timer) {
            used = timer->used();
        } else {
            used = submission.timedOut ? limit : limit - submission.timeLeft;
        }
    }
    const std::int64_t elapsedS = *used < Duration::zero() ? 0 : secondsUp(*used);
    ReportDetails details;
    details.answers = submission.answers;
    details.elapsedS = elapsedS;
    // Attempt number and start time are reported only where retakes are enabled. _onQuizVerdict
    // later compares that number with the stored one.
    if (_retakeOf(record).enabled) {
        details.quizAttempt = record.quiz ? record.quiz->attempt : 1;
        details.startedAt = record.quiz ? record.quiz->startedAt : std::nullopt;
    }
    _complete(record, ItsmReport::quizSubmitted, std::move(details));
    if (CampaignRecord* current = _recordOf(id)) {
        StoredQuiz& quiz = quizOf(*current);
        quiz.phase = StoredQuizPhase::submitted;
        quiz.remainingMs = wholeMs(submission.timeLeft);
        quiz.usedMs = wholeMs(*used);
        quiz.savedAt = _now();
        quiz.timedOutAt = timedOutAt;
    }
    if (timer) {
        // The card may still hold it for this turn; it goes on the next.
        timer->dispose();
        _retiredTimers.push_back(std::move(timer));
        QMetaObject::invokeMethod(this, [this] { _retiredTimers.clear(); }, Qt::QueuedConnection);
    }
    _pinned = id;
}

void ItsmEngine::_resumeQuizAtLoad(const QString& id) {
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr) return;
    StoredQuiz& quiz = quizOf(*record);
    const Instant now = _now();
    // The app's closed time counts against the attempt; a save time in the future counts nothing.
    const Duration gap = quiz.savedAt ? std::max(Duration::zero(), now - *quiz.savedAt) : Duration::zero();
    const Duration limit = _quizLimit(*record);
    const Duration remaining = std::clamp(quiz.remainingMs ? fromMs(*quiz.remainingMs) : limit, Duration::zero(), limit);
    // With 300 s left of 600 s and a gap of 120 s, 180 s remain and 420 s are used. A gap of 400 s
    // leaves 0 and brings the used time to 700 s, which is reported as such.
    const Duration left = std::clamp(remaining - gap, Duration::zero(), limit);
    const Duration usedBefore = quiz.usedMs ? std::max(Duration::zero(), fromMs(*quiz.usedMs)) : limit - remaining;
    quiz.usedMs = wholeMs(gap + usedBefore);
    quiz.remainingMs = wholeMs(left);
    // Moving the save time to now keeps the same gap from being counted twice.
    quiz.savedAt = now;
    if (left > Duration::zero()) {
        // timerFor builds the countdown from the values just stored, so they must be written
        // first.
        timerFor(id).start();
        return;
    }
    const AnswerDraft draft = draftFor(id).value_or(AnswerDraft::empty());
    const QuizSubmission submission = QuizSubmission::from(_messageOf(*record).rendering, draft, now, Duration::zero(), true);
    // No timer was created on this path, so the time used is handed over explicitly.
    _submitQuizRecord(*record, submission, draft.questionIndex(), fromMs(*quiz.usedMs));
}

void ItsmEngine::_startQuizClock(const QString& id) { timerFor(id).start(); }

void ItsmEngine::retakeQuiz(const QString& id) {
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed || !record->quiz) return;
    StoredQuiz& quiz = *record->quiz;
    if (quiz.phase != StoredQuizPhase::result || !quiz.retakeOffered || quiz.finishing) return;
    // The old countdown must leave _timers, or timerFor below would return it instead of making
    // one with the full limit.
    if (const auto found = _timers.find(id); found != _timers.end()) {
        std::unique_ptr<QuizTimerController> old = std::move(found->second);
        _timers.erase(found);
        old->dispose();
        _retiredTimers.push_back(std::move(old));
        QMetaObject::invokeMethod(this, [this] { _retiredTimers.clear(); }, Qt::QueuedConnection);
    }
    const Instant now = _now();
    quiz.attempt = std::min(quiz.attempt + 1, kMaxStoredAttempt);
    quiz.phase = StoredQuizPhase::inProgress;
    quiz.remainingMs = wholeMs(_quizLimit(*record));
    quiz.usedMs = 0;
    quiz.savedAt = now;
    quiz.timedOutAt.reset();
    quiz.result.reset();
    quiz.retakeOffered = false;
    quiz.startedAt = now;
    // The new attempt begins without the old answers. The completion mark goes too, since
    // submitQuiz and _timedOut turn away a completed record.
    record->draft.reset();
    record->completedAt.reset();
    latency.resume(*record);
    timerFor(id).start();
    _pinned = id;
    store_.markDirty();
    const QString line = QStringLiteral("ITSM: quiz attempt %1 started").arg(quiz.attempt);
    log.info ? log.info(line) : itsmLog(line);
    notify();
}

void ItsmEngine::finishQuizWithoutPassing(const QString& id) {
    ActionWrite write(*this);
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed || !record->quiz) return;
    const StoredQuiz& quiz = *record->quiz;
    if (quiz.phase != StoredQuizPhase::result || !quiz.retakeOffered || quiz.finishing) return;
    const QuizRetake retake = _retakeOf(*record);
    // Finishing without a pass is offered only where retakes have no fixed maximum; with a maximum
    // this call does nothing.
    if (!retake.enabled || retake.maxAttempts) return;
    latency.resume(*record);
    ReportDetails details;
    details.quizAttempt = quiz.attempt;
    _complete(*record, ItsmReport::quizFinished, std::move(details));
    if (CampaignRecord* current = _recordOf(id)) {
        StoredQuiz& stored = quizOf(*current);
        // The flag withdraws the retake offer while the report is on its way. The phase must be
        // submitted, or _onQuizVerdict would ignore the reply; the ActionWrite scope holds sending
        // back until both are set.
        stored.finishing = true;
        stored.phase = StoredQuizPhase::submitted;
    }
    _pinned = id;
    store_.markDirty();
    notify();
}

void ItsmEngine::_syncAttempts(CampaignRecord& record, std::optional<std::int64_t> used) {
    if (!used) return;
    const QuizRetake retake = _retakeOf(record);
    if (!retake.enabled) return;
    StoredQuiz& quiz = quizOf(record);
    switch (quiz.phase) {
        case StoredQuizPhase::intro:
        case StoredQuizPhase::inProgress:
            // The next attempt is one above those the backend has counted: a local 1 with 2 used
            // becomes 3. A higher local number is kept.
            quiz.attempt = std::min(std::max(quiz.attempt, *used + 1), kMaxStoredAttempt);
            break;
        case StoredQuizPhase::result:
            if (!quiz.retakeOffered) break;
            // Here the counter names the attempt already made, so it rises to `used` itself, and
            // retakeQuiz adds the one. With a maximum of 3 and 3 used, the offer is withdrawn.
            quiz.attempt = std::min(std::max(quiz.attempt, *used), kMaxStoredAttempt);
            if (retake.maxAttempts && *used >= *retake.maxAttempts) quiz.retakeOffered = false;
            break;
        case StoredQuizPhase::submitted:
            // Left alone while a reply is awaited, because the verdict is matched by this number.
            break;
    }
}

bool ItsmEngine::_retakeAllowed(const CampaignRecord& record, const QuizResult& result, const RespondResult& reply) {
    // Permission to retake must be stated outright, whereas a missing final mark does not stand in
    // the way.
    return !result.passed && reply.status == RespondStatus::ok && reply.result != QStringLiteral("already_completed") &&
           result.retakeAllowed == true && result.isFinal != true && _retakeOf(record).enabled;
}

bool ItsmEngine::_resyncAttempt(CampaignRecord& record, const OutboxEntry& entry, std::optional<std::int64_t> used) {
    if (!used || *used < 0) return false;
    // The same number would only be refused again, so this ends the exchange. If attempt 1 was
    // refused with 2 used, the report goes out as attempt 3.
    if (*used + 1 == entry.quizAttempt || *used + 1 > kMaxResyncAttempt) return false;
    // With none used the next attempt is the first, which needs no right to a retake.
    if (*used > 0) {
        const QuizRetake retake = _retakeOf(record);
        if (!retake.enabled || (retake.maxAttempts && *used >= *retake.maxAttempts)) return false;
    }
    const std::int64_t next = *used + 1;
    const QString line = QStringLiteral("ITSM: quiz attempt %1 refused (325, %2 used); sending it as attempt %3")
                             .arg(entry.quizAttempt.value_or(0))
                             .arg(*used)
                             .arg(next);
    log.info ? log.info(line) : itsmLog(line);
    // Set before the report is queued, so that its reply matches the stored attempt.
    quizOf(record).attempt = next;
    // Answers and times are those of the refused report; the attempt number and, through _enqueue,
    // the event id are new.
    ReportDetails details;
    details.latencyMs = entry.latencyMs;
    details.answers = entry.answers;
    details.elapsedS = entry.elapsedS;
    details.startedAt = entry.startedAt;
    details.quizAttempt = next;
    _enqueue(record, ItsmReport::quizSubmitted, std::move(details));
    return true;
}

void ItsmEngine::_onQuizVerdict(const OutboxEntry& entry, const RespondResult& reply) {
    CampaignRecord* record = _recordOf(entry.campaignId);
    if (record == nullptr || record->closed || !record->quiz) return;
    StoredQuiz& quiz = *record->quiz;
    // Replies count only while one is awaited. Saving and notifying are left to the drain, which
    // does both as it ends.
    if (quiz.phase != StoredQuizPhase::submitted) return;
    if (entry.quizAttempt && *entry.quizAttempt != quiz.attempt) return;  // a reply for another attempt
    const auto info = [this](const QString& line) { log.info ? log.info(line) : itsmLog(line); };

    if (entry.report == ItsmReport::quizSubmitted && reply.code == 325 && entry.quizAttempt) {
        // False means that no other number can be sent, so the quiz closes.
        if (!_resyncAttempt(*record, entry, reply.quizAttemptsUsed)) {
            info(QStringLiteral("ITSM: quiz attempt %1 refused (325); the quiz is over here").arg(*entry.quizAttempt));
            _close(*record, ClosedReason::completed);
        }
        return;
    }
    const std::optional<QuizResult> result = reply.quiz ? QuizResult::fromJson(&*reply.quiz) : std::nullopt;
    if (entry.report == ItsmReport::quizFinished) {
        quiz.finishing = false;
        // Without a grade there is nothing to show, so the record closes. Otherwise the result is
        // shown with no further retake.
        if (!result || reply.status != RespondStatus::ok) {
            _close(*record, ClosedReason::completed);
            return;
        }
        quiz.phase = StoredQuizPhase::result;
        quiz.result = reply.quiz;
        quiz.retakeOffered = false;
        return;
    }
    if (entry.report != ItsmReport::quizSubmitted) return;
    // Both flags must be present and false. A reply for attempt 1 with 3 used describes an older
    // attempt, so its grade is not shown as the current one.
    if (result && result->isFinal == false && result->retakeAllowed == false && result->attempt && result->attemptsUsed &&
        *result->attempt < *result->attemptsUsed) {
        info(QStringLiteral("ITSM: late reply for quiz attempt %1 (%2 used); not the current result, the quiz is over")
                 .arg(*result->attempt)
                 .arg(*result->attemptsUsed));
        _close(*record, ClosedReason::tombstone);
        return;
    }
    if (!result) {
        info(QStringLiteral("ITSM: quiz recorded without a grade; closing it"));
        _close(*record, ClosedReason::completed);
        return;
    }
    const bool offer = _retakeAllowed(*record, *result, reply);
    // The backend's number replaces the local one, held between 1 and the storage bound.
    if (result->attempt) quiz.attempt = std::clamp<std::int64_t>(*result->attempt, 1, kMaxStoredAttempt);
    quiz.phase = StoredQuizPhase::result;
    quiz.result = reply.quiz;
    quiz.retakeOffered = offer;
    if (offer) {
        record->completedAt.reset();  // it waits for the user's choice
        info(QStringLiteral("ITSM: quiz attempt %1 not passed; a retake is allowed").arg(quiz.attempt));
    }
}
