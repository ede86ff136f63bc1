// What the user does with a notice, poll or link: paint, acknowledge, finish, dismiss, snooze,
// open, answer, and the drafts on the way. Each action re-reads its record, so one that was
// closed in the meantime is left alone.

#include <QMetaObject>
#include <QStringList>

#include <memory>

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/itsm_runtime.h"
#include "app/service/stack_trace.h"

namespace {

bool activeQuiz(const CampaignRecord& record) {
    if (!record.quiz) return false;
    const StoredQuizPhase phase = record.quiz->phase;
    return phase == StoredQuizPhase::inProgress || phase == StoredQuizPhase::submitted || phase == StoredQuizPhase::result;
}

QString verdictWord(LinkVerdictKind kind) {
    switch (kind) {
        case LinkVerdictKind::allowed:
            return QStringLiteral("allowed");
        case LinkVerdictKind::notHttps:
            return QStringLiteral("notHttps");
        case LinkVerdictKind::malformed:
            return QStringLiteral("malformed");
        case LinkVerdictKind::hostNotAllowed:
            return QStringLiteral("hostNotAllowed");
    }
    return QStringLiteral("malformed");
}

QFuture<bool> answered(bool value) { return completedFuture([value] { return value; }); }

const QString kOpenFailedText = QStringLiteral("Couldn't open link in default browser.");

void showProblem(const ItsmEngine& engine, const QString& text) {
    if (!engine.onProblem) return;
    try {
        engine.onProblem(text);
    } catch (...) {
        reportFailure(QStringLiteral("ITSM: problem notice failed"), std::current_exception(), StackTrace::here(), engine.log.warn);
    }
}

}  // namespace

void ItsmEngine::_complete(CampaignRecord& record, ItsmReport report, ReportDetails details) {
    ActionWrite write(*this);
    const QString id = record.id;
    if (!record.displayed) firstPaint(id);
    CampaignRecord* current = _recordOf(id);
    if (current == nullptr) return;
    details.latencyMs = latency.elapsedMs(*current);
    current->completedAt = _now();
    _enqueue(*current, report, std::move(details));
    latency.end(id);
}

void ItsmEngine::firstPaint(const QString& id) {
    ActionWrite write(*this);
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed) return;
    latency.begin(*record);
    if (record->displayed) return;
    record->displayed = true;
    record->displayedAt = _now();
    _enqueue(*record, ItsmReport::displayed);
}

void ItsmEngine::acknowledge(const QString& id) {
    ActionWrite write(*this);
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed || record->completedAt) return;
    _complete(*record, ItsmReport::acknowledged);
    if (const CampaignRecord* done = _recordOf(id); done != nullptr && done->completedAt)
        _acknowledgedAt[id] = Acknowledged{done->rev, *done->completedAt};
    _pinned = id;
    notify();
    // The notice stays the current message through the hold, then closes as completed.
    const int hold = _nextAckHold++;
    auto timer = std::make_unique<OneShotTimer>();
    OneShotTimer& started = *timer;
    _ackHolds.emplace(hold, std::move(timer));
    started.start(_ackHold, guarded(QStringLiteral("ITSM: acknowledge hold failed"), [this, hold, id] {
        _ackHolds.erase(hold);
        finish(id);
    }));
}

void ItsmEngine::finish(const QString& id) {
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed || !record->completedAt) return;
    _close(*record, ClosedReason::completed);
    notify();
}

void ItsmEngine::dismiss(const QString& id) {
    ActionWrite write(*this);
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed) return;
    if (record->completedAt) {
        finish(id);
        return;
    }
    const RenderSpec rendering = _messageOf(*record).rendering;
    const bool blocked = rendering.type == CampaignType::link && linkPolicy().evaluate(rendering).kind != LinkVerdictKind::allowed;
    // A sticky message goes only when its link cannot be opened.
    if (rendering.sticky && !blocked && !_openFailed.contains(id)) return;
    _openFailed.remove(id);
    // The close goes to disk with the report, so a dismissed message never comes back.
    write.writeAlways();
    if (!rendering.sticky) _enqueue(*record, ItsmReport::dismissed);
    if (CampaignRecord* current = _recordOf(id)) _close(*current, ClosedReason::dismissed);
    notify();
}

void ItsmEngine::snooze(const QString& id, const QDateTime& until) {
    ActionWrite write(*this);
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed || record->completedAt) return;
    if (!_messageOf(*record).canSnooze() || activeQuiz(*record)) return;
    record->snoozeCount = std::min(record->snoozeCount + 1, CampaignRecord::kMaxSnoozeCount);
    record->snoozeUntil = Instant(std::chrono::milliseconds(until.toMSecsSinceEpoch()));
    ReportDetails details;
    details.snoozeSeq = record->snoozeCount;
    _enqueue(*record, ItsmReport::snoozed, std::move(details));
    if (_pinned == id) _pinned.reset();
    _scheduleWake();
    notify();
}

QFuture<bool> ItsmEngine::openLink(const LinkOpenIntent& intent) {
    const QString id = intent.campaignId;
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed) return answered(false);
    const LinkVerdict verdict = linkPolicy().evaluate(_messageOf(*record).rendering);
    if (verdict.kind != LinkVerdictKind::allowed || !verdict.intent || verdict.intent->url != intent.url) {
        const QString line = QStringLiteral("ITSM: link refused (%1)").arg(verdictWord(verdict.kind));
        log.warn ? log.warn(line) : itsmWarn(line);
        return answered(false);
    }
    if (_opening.contains(id)) return answered(false);  // one open at a time per record
    _opening.insert(id);
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    const QFuture<bool> launched = _launch(verdict.intent->url);
    whenFinished(this, launched, [this, id, launched, answer] {
        bool ok = false;
        try {
            _opening.remove(id);
            ok = launched.result();
            if (ok) {
                ActionWrite write(*this);
                _openFailed.remove(id);
                // The record may have been closed or completed while the system opened the link.
                CampaignRecord* current = _recordOf(id);
                if (current != nullptr && !current->closed && !current->completedAt) _complete(*current, ItsmReport::opened);
                finish(id);
            } else {
                _openFailed.insert(id);
                notify();
            }
        } catch (...) {
            reportFailure(QStringLiteral("ITSM: open failed"), std::current_exception(), StackTrace::here(), log.warn);
        }
        answer->addResult(ok);
        answer->finish();
    });
    return answer->future();
}

QFuture<bool> ItsmEngine::_launch(const QUrl& uri) {
    const auto failed = [this](const std::exception_ptr& error) {
        reportFailure(QStringLiteral("ITSM: open failed"), error, StackTrace::here(), log.warn);
        return answered(false);
    };
    QFuture<bool> launched;
    try {
        launched = launcher_(uri);
    } catch (...) {
        return failed(std::current_exception());
    }
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    const QString refusal = QStringLiteral("ITSM: OS refused to open %1://%2").arg(uri.scheme(), uri.host());
    whenFinished(this, launched, [this, launched, answer, refusal] {
        bool ok = false;
        try {
            QFuture<bool> outcome = launched;
            outcome.waitForFinished();  // finished already; rethrows the launcher's failure
            ok = outcome.resultCount() > 0 && outcome.result();
            if (!ok) log.warn ? log.warn(refusal) : itsmWarn(refusal);
        } catch (...) {
            reportFailure(QStringLiteral("ITSM: open failed"), std::current_exception(), StackTrace::here(), log.warn);
            ok = false;
        }
        answer->addResult(ok);
        answer->finish();
    });
    return answer->future();
}

QFuture<bool> ItsmEngine::openBodyLink(const QUrl& uri) {
    const LinkPolicy policy = linkPolicy();
    QUrl target = uri;
    bool allowed = policy.allowsBodyLink(uri);
    if (allowed && LinkPolicy::asciiLower(uri.scheme()) == u"mailto") {
        // Body text escapes "&" in mailto parameters; the mail client wants them plain.
        target = QUrl(uri.toString(QUrl::FullyEncoded).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
        allowed = policy.allowsBodyLink(target);  // only what the policy passed reaches the launcher
    }
    if (!allowed) {
        const QString line = QStringLiteral("ITSM: body link refused (%1)").arg(uri.scheme());
        log.info ? log.info(line) : itsmLog(line);
        showProblem(*this, LinkPolicy::refusalOf(uri));
        return answered(false);
    }
    const QFuture<bool> launched = _launch(target);
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    whenFinished(this, launched, [this, launched, answer] {
        const bool ok = launched.resultCount() > 0 && launched.result();
        if (!ok) showProblem(*this, kOpenFailedText);
        answer->addResult(ok);
        answer->finish();
    });
    return answer->future();
}

bool ItsmEngine::openFailed(const QString& id) const { return _openFailed.contains(id); }

LinkPolicy ItsmEngine::linkPolicy() const {
    QStringList allowList;
    if (const auto& list = store_.state().linkAllowList) {
        for (const QString& entry : *list) allowList << entry;
    }
    return LinkPolicy(allowList);
}

void ItsmEngine::submitPoll(const PollSubmission& submission) {
    ActionWrite write(*this);
    const QString id = submission.campaignId;
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed || record->completedAt) return;
    ReportDetails details;
    details.answers = submission.answers;
    details.comments = submission.comments;
    _complete(*record, ItsmReport::submitted, std::move(details));
    if (CampaignRecord* current = _recordOf(id)) current->draft.reset();
    _submittedAt[id] = submission.submittedAt;
    // It stays the current message, completed and open, until it is finished or dismissed.
    _pinned = id;
    notify();
}

std::optional<AnswerDraft> ItsmEngine::draftFor(const QString& id) {
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || !record->draft) return std::nullopt;
    const Json stored = *record->draft;
    return AnswerDraft::fromJson(&stored, _messageOf(*record).rendering.questions);
}

void ItsmEngine::draftChanged(const QString& id, const AnswerDraft& draft) {
    CampaignRecord* record = _recordOf(id);
    if (record == nullptr || record->closed || record->completedAt) return;
    record->draft = draft.toJson();
    store_.markDirty();
}

std::optional<ItsmEngine::Instant> ItsmEngine::acknowledgedAt(const QString& id) const {
    const auto found = _acknowledgedAt.find(id);
    if (found == _acknowledgedAt.end()) return std::nullopt;
    const auto record = this->record(id);
    // A later revision of the notice asks again.
    if (!record || record->rev != found->second.rev) return std::nullopt;
    return found->second.at;
}

std::optional<ItsmEngine::Instant> ItsmEngine::submittedAt(const QString& id) const {
    const auto found = _submittedAt.find(id);
    if (found == _submittedAt.end()) return std::nullopt;
    return found->second;
}

void ItsmEngine::_latencyResume(const CampaignRecord& record) {
    if (CampaignRecord* held = _recordOf(record.id)) latency.resume(*held);
}

void ItsmEngine::_latencyEnd(const QString& id) { latency.end(id); }
