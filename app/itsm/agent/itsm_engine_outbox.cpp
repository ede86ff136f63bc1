// The outbox: every report is written to the state document before anything else is done with
// it, and one drain loop sends the pending reports of the signed-in account in batches, keeping
// each entry until the backend has settled it.

#include <sys/random.h>

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/campaign_api.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/model/secure_random.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/service/stack_trace.h"

namespace {

// Marks a report made under a session that names no account while the state document has one.
// _sendable skips such entries, because whose they are is not known.
const QString kUnknownAccount = QStringLiteral("?");

template <class T>
QFuture<T> readyFuture(T value) {
    return completedFuture([value] { return value; });
}

// Runs a continuation's work; whatever it throws fails `answer` (when it is still open) instead of
// reaching the event loop.
template <class Work>
void failInto(QPromise<bool>& answer, Work work) {
    try {
        work();
    } catch (...) {
        // A finished promise cannot take an exception any more, so a late failure is logged
        // instead.
        if (answer.future().isFinished()) {
            reportGuardedFailure({}, QStringLiteral("ITSM: report drain failed"), std::current_exception());
            return;
        }
        answer.setException(std::current_exception());
        answer.finish();
    }
}

QString orDash(const std::optional<QString>& text) { return text.value_or(QStringLiteral("-")); }
QString orDash(const std::optional<std::int64_t>& number) {
    return number ? QString::number(*number) : QStringLiteral("-");
}

}  // namespace

// Builds a random (version 4) UUID as 36 characters of lower-case text. The caller may supply the
// source of bytes; an empty function falls back to secureRandom.
QString newEventId(const RandomBytes& random) {
    unsigned char bytes[16];
    if (random) {
        random(bytes, sizeof bytes);
    } else {
        secureRandom(bytes, sizeof bytes);
    }
    // The UUID layout fixes the version in the high half of byte 6 and the variant in the top two
    // bits of byte 8. With both bytes at 0xff they become 0x4f and 0xbf, leaving 122 random bits.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    QString text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits and 4
        // hyphens.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
        text += QLatin1Char(kHex[bytes[i] >> 4]);
        text += QLatin1Char(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

// What the callbacks of one pass share. The shared pointer they hold keeps it alive between the
// asynchronous steps.
struct ItsmEngine::DrainPass {
    QPromise<bool> answer;
    // Set once a batch has settled, so that the end of the pass knows it must save and notify.
    bool changed = false;
    // Limits the message about a failed flush to one per pass, however many batches follow.
    bool flushReported = false;
};

// A refused batch being sent again entry by entry; `next` is the index of the entry to send next.
struct ItsmEngine::AlonePass {
    QPromise<bool> answer;
    std::vector<OutboxEntry> batch;
    std::size_t next = 0;
};

// ---- enqueueing

void ItsmEngine::_enqueue(const CampaignRecord& record, ItsmReport report, ReportDetails details) {
    OutboxEntry entry;
    // The id ties the copies in a batch to the stored entry: entryOf and dropEntry find it by this
    // id after the reply.
    entry.eventId = newEventId();
    entry.campaignId = record.id;
    entry.report = report;
    entry.occurredAt = _now();
    entry.displayedAt = record.displayedAt;
    entry.latencyMs = details.latencyMs;
    entry.answers = std::move(details.answers);
    entry.comments = std::move(details.comments);
    entry.elapsedS = details.elapsedS;
    entry.snoozeSeq = details.snoozeSeq;
    entry.quizAttempt = details.quizAttempt;
    entry.startedAt = details.startedAt;
    // The account is fixed when the report is made, so a later sign-in by someone else does not
    // send it under the wrong name.
    entry.account = _reportAccount();
    store_.state().outbox.push_back(std::move(entry));
    // Inside an ActionWrite scope the write waits for the end of the action, so its reports and
    // the record changes made with them reach the disk together.
    if (actionDepth_ > 0) {
        actionWritePending_ = true;
        return;
    }
    writeReports();
}

ItsmEngine::ActionWrite::~ActionWrite() {
    // Scopes can nest, and the outermost one writes, provided something was enqueued meanwhile.
    if (--engine_.actionDepth_ > 0 || !engine_.actionWritePending_) return;
    engine_.actionWritePending_ = false;
    try {
        engine_.writeReports();
    } catch (...) {
        // An exception leaving a destructor would end the process, so it is reported here.
        reportFailure(QStringLiteral("ITSM: state write failed"), std::current_exception(), StackTrace::here());
    }
}

void ItsmEngine::writeReports() {
    // The reports the user made go to disk now, not after the debounce; a failed write falls
    // back to the debounced one with its retries.
    const QFuture<void> written = store_.flush();
    // The weak pointer to life_ tells the callback whether the engine's state may still be touched
    // when the write ends.
    whenFinished(this, written, [this, written, life = std::weak_ptr<int>(life_)] {
        try {
            QFuture<void>(written).waitForFinished();
        } catch (...) {
            reportFailure(QStringLiteral("ITSM: state write failed"), std::current_exception(), StackTrace::here());
            if (!life.expired()) store_.markDirty();
        }
    });
    // The drain does not wait for this write; drainStep flushes again before each batch.
    scheduleDrain();
}

void ItsmEngine::scheduleDrain() {
    // One queued call is enough: three reports made in the same turn lead to a single drain.
    if (drainQueued_) return;
    drainQueued_ = true;
    // At the end of this turn of the loop, after the work of the current event.
    QMetaObject::invokeMethod(this, guarded(QStringLiteral("ITSM: report drain failed"), [this] {
                                  // Cleared before the drain starts, so a report made during it
                                  // can queue another call.
                                  drainQueued_ = false;
                                  drainOutbox();
                              }),
                              Qt::QueuedConnection);
}

// ---- whose reports go out

std::optional<QString> ItsmEngine::_reportAccount() const {
    // Without a session the account saved in the state document is used. A session without an
    // account gives the unknown mark if the document names an account, and none if it does not.
    const ItsmState& state = store_.state();
    const std::optional<ItsmSession> session = sessions().session();
    if (!session) return state.account;
    if (!session->account()) return state.account ? std::optional<QString>(kUnknownAccount) : std::nullopt;
    return session->account();
}

// Returns copies, so a batch on its way is unaffected when entries leave the outbox. Without a
// session nothing may be sent.
std::vector<OutboxEntry> ItsmEngine::_sendable() const {
    const std::optional<ItsmSession> session = sessions().session();
    if (!session) return {};
    const std::optional<QString> account = session->account();
    std::vector<OutboxEntry> sendable;
    for (const OutboxEntry& entry : store_.state().outbox) {
        if (entry.account == kUnknownAccount) continue;
        // Two empty accounts compare equal, so a session without an account sends the entries
        // stored without one.
        if (entry.account == account) sendable.push_back(entry);
    }
    return sendable;
}

// The pointer leads into the outbox itself; do not keep it across an insertion or removal.
OutboxEntry* ItsmEngine::entryOf(const QString& eventId) {
    for (OutboxEntry& entry : store_.state().outbox) {
        if (entry.eventId == eventId) return &entry;
    }
    return nullptr;
}

void ItsmEngine::dropEntry(const QString& eventId) {
    std::erase_if(store_.state().outbox, [&](const OutboxEntry& entry) { return entry.eventId == eventId; });
}

// ---- the drain

QFuture<void> ItsmEngine::drainOutbox() {
    // A call during a running drain joins it and asks for one more pass, so two drains cannot send
    // the same entry side by side.
    if (_draining) {
        _again = true;
        return *_draining;
    }
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const QFuture<void> answer = done->future();
    // Set before the loop starts, so that a call made from within the loop already finds it.
    _draining = answer;
    QFuture<bool> loop;
    try {
        loop = _drainLoop();
    } catch (...) {
        loop = failedFuture<bool>(std::current_exception());
    }
    whenFinished(this, loop, [this, loop, done] {
        // Cleared before `done` finishes, so whoever waits on the future can start a new drain at
        // once. The future finishes normally after a failure too; finishDrain has reported it by
        // then.
        _draining.reset();
        try {
            QFuture<bool>(loop).waitForFinished();
        } catch (...) {
            finishDrain(std::current_exception());
        }
        done->finish();
    });
    return answer;
}

void ItsmEngine::finishDrain(const std::exception_ptr& error) {
    try {
        store_.markDirty();
        notify();
    } catch (...) {
    }
    reportFailure(QStringLiteral("ITSM: report drain failed"), error, StackTrace::here());
}

QFuture<bool> ItsmEngine::_drainLoop() {
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> result = answer->future();
    loopStep(answer);
    return result;
}

void ItsmEngine::loopStep(const std::shared_ptr<QPromise<bool>>& answer) {
    // Cleared before the pass begins, so that a request arriving while the pass runs is kept for
    // the check below.
    _again = false;
    QFuture<bool> pass;
    try {
        pass = _drain();
    } catch (...) {
        pass = failedFuture<bool>(std::current_exception());
    }
    whenFinished(this, pass, [this, pass, answer] {
        failInto(*answer, [&] {
            const bool ok = QFuture<bool>(pass).result();
            // Another pass follows only a successful one. After false, as with nothing to send, a
            // hold or a failed call, the loop ends even if more was asked for, which prevents an
            // immediate repeat against a backend that cannot answer.
            if (ok && _again) {
                loopStep(answer);
                return;
            }
            answer->addResult(ok);
            answer->finish();
        });
    });
}

QFuture<bool> ItsmEngine::_drain() {
    ++_drainPasses;
    if (!enabled() || _sendable().empty()) return readyFuture(false);
    // The hold that settleSent sets after a 429 is still running; the entries stay in the outbox.
    if (_sendAfter && _elapsed() < *_sendAfter) return readyFuture(false);
    auto pass = std::make_shared<DrainPass>();
    pass->answer.start();
    QFuture<bool> result = pass->answer.future();
    drainStep(pass);
    return result;
}

// The pass goes round through drainStep, sendNext and afterBatch, one batch at a time, until
// nothing is sendable or a batch answers false or fails.
void ItsmEngine::drainStep(const std::shared_ptr<DrainPass>& pass) {
    // Saving and notifying once at the end covers the batches that settled during the pass.
    const auto settleChanged = [this, pass] {
        if (!pass->changed) return;
        store_.markDirty();
        notify();
    };
    if (_sendable().empty()) {
        settleChanged();
        pass->answer.addResult(true);
        pass->answer.finish();
        return;
    }
    // The entries and their attempt counts are on disk before they leave.
    const QFuture<void> flushed = store_.flush();
    whenFinished(this, flushed, [this, pass, flushed, settleChanged] {
        failInto(pass->answer, [&] { sendNext(pass, flushed, settleChanged); });
    });
}

void ItsmEngine::sendNext(const std::shared_ptr<DrainPass>& pass, const QFuture<void>& flushed,
                          const std::function<void()>& settleChanged) {
    try {
        QFuture<void>(flushed).waitForFinished();
    } catch (...) {
        // A failed flush does not stop the reports; they go out from memory.
        if (!pass->flushReported) {
            pass->flushReported = true;
            reportFailure(QStringLiteral("ITSM: state write failed before sending; sending from memory"), std::current_exception(),
                          StackTrace::here());
        }
    }
    QFuture<bool> sent;
    try {
        // The list is read again because the outbox or the session may have changed while the
        // flush ran.
        std::vector<OutboxEntry> batch = _sendable();
        if (batch.empty()) {
            drainStep(pass);
            return;
        }
        // At least one entry goes out, since a limit of 0 would empty the batch and the pass would
        // make no progress. With a limit of 3, seven entries leave as 3, 3 and 1.
        const auto batchMax = static_cast<std::size_t>(std::max<std::int64_t>(1, ItsmConfig::engineRespondBatchMax()));
        if (batch.size() > batchMax) batch.resize(batchMax);
        sent = _sendBatch(std::move(batch));
    } catch (...) {
        sent = failedFuture<bool>(std::current_exception());
    }
    whenFinished(this, sent, [this, pass, sent, settleChanged] {
        failInto(pass->answer, [&] { afterBatch(pass, sent, settleChanged); });
    });
}

void ItsmEngine::afterBatch(const std::shared_ptr<DrainPass>& pass, const QFuture<bool>& sent,
                            const std::function<void()>& settleChanged) {
    bool ok = false;
    try {
        ok = QFuture<bool>(sent).result();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Earlier batches of this pass may have settled, and their changes are saved first. A
        // second failure is swallowed so that the first one reaches the answer.
        try {
            settleChanged();
        } catch (...) {
        }
        pass->answer.setException(error);
        pass->answer.finish();
        return;
    }
    if (!ok) {
        // Saved even if no batch has settled before, because attempt and error counts, or some
        // entries of this batch, may have changed.
        store_.markDirty();
        notify();
        pass->answer.addResult(false);
        pass->answer.finish();
        return;
    }
    pass->changed = true;
    drainStep(pass);
}

QFuture<bool> ItsmEngine::_sendBatch(std::vector<OutboxEntry> batch) {
    for (OutboxEntry& entry : batch) {
        // Counted before the call, so a call that fails counts as well. The copy and the stored
        // entry keep the same number.
        ++entry.attempts;
        if (OutboxEntry* stored = entryOf(entry.eventId)) stored->attempts = entry.attempts;
    }
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> result = answer->future();
    QFuture<std::vector<RespondResult>> call;
    try {
        call = api_.respond(batch);
    } catch (...) {
        call = failedFuture<std::vector<RespondResult>>(std::current_exception());
    }
    // The batch lives in the callback until the reply comes. The lambda is mutable because
    // settleSent may move the batch out of it.
    whenFinished(this, call, [this, call, batch = std::move(batch), answer]() mutable {
        failInto(*answer, [&] { settleSent(call, batch, answer); });
    });
    return result;
}

void ItsmEngine::settleSent(const QFuture<std::vector<RespondResult>>& call, std::vector<OutboxEntry>& batch,
                            const std::shared_ptr<QPromise<bool>>& answer) {
    try {
        const std::vector<RespondResult> results = QFuture<std::vector<RespondResult>>(call).result();
        bool again = false;
        settle(batch, results, again);
        // True lets the pass go on to the next batch. False ends it, and entries still in the
        // outbox wait for a later drain.
        answer->addResult(!again);
        answer->finish();
    } catch (const ItsmHttpException& failure) {
        const std::optional<int> status = failure.status();
        // A refusal is a verdict on the content. 408 and 429 are left out because they concern
        // timing, and a not-found reply counts only with error code 310 in its body.
        const bool refused =
            (failure.kind() == ItsmHttpFailure::client && status != 429 && status != 408) ||
            (failure.kind() == ItsmHttpFailure::notFound && failure.body() && _errorCode(*failure.body()) == 310);
        // One bad entry makes the whole batch fail, so the entries are sent again singly. The
        // refusal then lands on the entry that caused it, and a batch of one does not split
        // further.
        if (refused && batch.size() > 1) {
            // Find the one entry the backend cannot take without losing the others.
            auto pass = std::make_shared<AlonePass>();
            pass->answer.start();
            pass->batch = std::move(batch);
            const QFuture<bool> alone = pass->answer.future();
            sendAloneStep(pass);
            whenFinished(this, alone, [alone, answer] {
                try {
                    answer->addResult(QFuture<bool>(alone).result());
                } catch (...) {
                    answer->setException(std::current_exception());
                }
                answer->finish();
            });
            return;
        }
        if (refused) {
            settleRefused(batch.front(), status.value_or(0), failure.body());
            // A refused entry has been dropped, which counts as progress, so the pass continues.
            answer->addResult(true);
        } else if (status == 429) {
            // Bounded like the poller's own hold: one far-future date must not stop every report.
            const std::chrono::seconds asked = failure.retryAfter().value_or(ItsmConfig::engineRespondRetryAfter());
            // With a cap of 600 s, a requested wait of 86400 s becomes 600 s and a negative one
            // becomes 0.
            const std::chrono::seconds hold = std::clamp(asked, std::chrono::seconds(0), ItsmConfig::_s(ItsmKey::pollMaxS));
            _sendAfter = _elapsed() + hold;
            log.info(QStringLiteral("ITSM: reports rate-limited; next try after %1 s").arg(hold.count()));
            answer->addResult(false);
        } else {
            log.info(QStringLiteral("ITSM: report not sent (%1: %2)").arg(itsmHttpFailureName(failure.kind()), failure.message()));
            // Nothing is dropped: the entries stay in the outbox for a later drain.
            answer->addResult(false);
        }
        answer->finish();
    } catch (...) {
        answer->setException(std::current_exception());
        answer->finish();
    }
}

void ItsmEngine::sendAloneStep(const std::shared_ptr<AlonePass>& pass) {
    if (pass->next >= pass->batch.size()) {
        pass->answer.addResult(true);
        pass->answer.finish();
        return;
    }
    QFuture<bool> sent;
    try {
        // The index moves on before the call, so the next step takes the following entry.
        // _sendBatch counts this as a further attempt for the entry.
        sent = _sendBatch({pass->batch[pass->next++]});
    } catch (...) {
        sent = failedFuture<bool>(std::current_exception());
    }
    whenFinished(this, sent, [this, pass, sent] {
        failInto(pass->answer, [&] {
            if (QFuture<bool>(sent).result()) {
                sendAloneStep(pass);
                return;
            }
            // The first entry that cannot be settled stops the round; the remaining ones are still
            // in the outbox.
            pass->answer.addResult(false);
            pass->answer.finish();
        });
    });
}

void ItsmEngine::settle(const std::vector<OutboxEntry>& batch, const std::vector<RespondResult>& results, bool& again) {
    const auto maxServerErrors = ItsmConfig::storeMaxServerErrors();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const OutboxEntry& sent = batch[i];
        // A reply with fewer results than entries yields a default result for the rest instead of
        // a read past the end.
        const RespondResult result = i < results.size() ? results[i] : RespondResult{};
        const QString report = itsmReportWord(sent.report);
        switch (result.status) {
            case RespondStatus::ok:
                // The entry leaves before the verdict is handled, because a quiz verdict may
                // enqueue a new report and so change the outbox.
                dropEntry(sent.eventId);
                _onAcked(sent, result);
                break;
            case RespondStatus::rejected:
                // A refusal over the wall clock gets one more try with the entry marked. A second
                // refusal finds the mark on the sent copy and drops the report.
                if (result.refusedForWallClock() && !sent.noWallClock) {
                    if (OutboxEntry* stored = entryOf(sent.eventId)) stored->noWallClock = true;
                    again = true;
                    break;
                }
                dropEntry(sent.eventId);
                log.warn(QStringLiteral("ITSM: server refused %1 report (code %2, %3)").arg(report, orDash(result.code), orDash(result.result)));
                _onAcked(sent, result);
                break;
            case RespondStatus::retry: {
                OutboxEntry* stored = entryOf(sent.eventId);
                // The stored count is preferred to the batch copy, which may be older. With a
                // maximum of 3, the first and second server errors keep the entry and the third
                // drops it.
                const std::int64_t errors = (stored ? stored->serverErrors : sent.serverErrors) + 1;
                if (stored) stored->serverErrors = errors;
                if (errors < maxServerErrors) {
                    again = true;
                    break;
                }
                dropEntry(sent.eventId);
                log.warn(QStringLiteral("ITSM: dropped a %1 report after %2 server errors").arg(report).arg(errors));
                // Giving up is passed on as a rejection, so a quiz or snooze waiting for this
                // report still gets a verdict.
                RespondResult refused;
                refused.status = RespondStatus::rejected;
                _onAcked(sent, refused);
                break;
            }
        }
    }
}

void ItsmEngine::settleRefused(const OutboxEntry& entry, int status, const Json* body) {
    dropEntry(entry.eventId);
    RespondResult verdict;
    if (status == 409) {
        // The backend already has it.
        verdict.status = RespondStatus::ok;
    } else {
        log.warn(QStringLiteral("ITSM: server refused %1 report (HTTP %2, code %3)")
                     .arg(itsmReportWord(entry.report))
                     .arg(status)
                     .arg(orDash(body != nullptr ? _errorCode(*body) : std::nullopt)));
        verdict.status = RespondStatus::rejected;
    }
    _onAcked(entry, verdict);
}

std::optional<std::int64_t> ItsmEngine::_errorCode(const Json& body) {
    const Json* object = jsonRead::readMap(body);
    if (object == nullptr) return std::nullopt;
    // "code" wins; "error_code" is read only if the first is no readable integer.
    if (const std::optional<std::int64_t> code = jsonRead::readInt(jsonRead::member(object, "code"))) return code;
    return jsonRead::readInt(jsonRead::member(object, "error_code"));
}

// ---- verdicts

void ItsmEngine::_onAcked(const OutboxEntry& entry, const RespondResult& result) {
    switch (entry.report) {
        case ItsmReport::snoozed: {
            CampaignRecord* record = _recordOf(entry.campaignId);
            if (result.status == RespondStatus::rejected) {
                // Without a running snooze there is nothing to undo.
                if (record == nullptr || record->closed || !record->snoozeUntil) return;
                // The refused snooze is taken back and the wake-up planned anew, since the old one
                // was based on the time just cleared.
                record->snoozeUntil.reset();
                // With code 322 the count becomes the sequence number of the refused snooze: a
                // report with number 3 sets it to 3.
                if (result.code == 322 && entry.snoozeSeq && *entry.snoozeSeq > 0) record->snoozeCount = *entry.snoozeSeq;
                _scheduleWake();
                return;
            }
            // The count is only ever raised here: a reply of 4 lifts a local 2 to 4, while a reply
            // of 1 changes nothing, as newer snoozes may not have been reported yet.
            if (result.status == RespondStatus::ok && result.snoozeCount && record != nullptr &&
                record->snoozeCount < *result.snoozeCount) {
                record->snoozeCount = *result.snoozeCount;
            }
            return;
        }
        case ItsmReport::quizSubmitted:
        case ItsmReport::quizFinished:
            _onQuizVerdict(entry, result);
            return;
        default:
            return;
    }
}
