// The support centre's outbox: new requests and replies are queued, written to disk before they
// go out, sent when their files are uploaded, retried on the ladder while the backend is away,
// and kept as refused when it will not take them. Every send runs in the job chain.
#include <QTimer>

#include <algorithm>

#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/service/app_error.h"
#include "app/shell/data/support_center.h"
#include "app/shell/data/support_files.h"

namespace {

const QString kOutboxWriteFailed = QStringLiteral("Support: the outbox write failed; sending from memory");
const QString kAfterUpload = QStringLiteral("Sending after upload completes…");
const QString kRemoveRefusedFile = QStringLiteral("Remove the file that can't be sent first.");

SupportProblem problemOf(SupportProblemKind kind, QString words) {
    SupportProblem problem;
    problem.kind = kind;
    problem.words = std::move(words);
    return problem;
}

SupportSubmitOutcome outcome(SupportSubmitState state, std::optional<SupportProblem> problem = std::nullopt,
                             std::optional<SupportTicket> ticket = std::nullopt) {
    return SupportSubmitOutcome{state, std::move(ticket), std::move(problem)};
}

QFuture<SupportSubmitOutcome> answered(SupportSubmitOutcome value) {
    return completedFuture([value] { return value; });
}

SupportProblem invalidBody(const QString& words) {
    SupportProblem problem = problemOf(SupportProblemKind::invalid, words);
    problem.fieldErrors.push_back(SupportFieldError{SupportField::body, words});
    return problem;
}

bool allUsable(const SupportFileList& files, SupportInstant at) {
    return std::all_of(files.begin(), files.end(), [at](const auto& file) { return file->usableAt(at); });
}

QString failureText(const ItsmHttpException& error) {
    return QStringLiteral("(%1: %2)").arg(itsmHttpFailureName(error.kind()), error.message());
}

// A promise answered once, from whichever step ends the send.
struct Settle {
    std::shared_ptr<QPromise<SupportSubmitOutcome>> promise = std::make_shared<QPromise<SupportSubmitOutcome>>();
    Settle() { promise->start(); }
    void answer(SupportSubmitOutcome value) const {
        promise->addResult(std::move(value));
        promise->finish();
    }
    void fail(std::exception_ptr error) const {
        promise->setException(std::move(error));
        promise->finish();
    }
    // Answers with `sent`'s outcome, or its failure, once it ends (on `context`'s loop).
    void follow(QObject* context, const QFuture<SupportSubmitOutcome>& sent) const {
        whenFinished(context, sent, [sent, settle = *this] {
            try {
                settle.answer(sent.result());
            } catch (...) {
                settle.fail(std::current_exception());
            }
        });
    }
};

}  // namespace

// --- due and the drain timer ---------------------------------------------------------------------

bool SupportCenter::_due(const PendingSupport& request) const {
    if (request.refused()) return false;
    if (request.account && account_ && request.account != account_) return false;
    return !request.notBefore || _now() >= *request.notBefore;
}

bool SupportCenter::_replyDue(const SupportReplyItem& reply) const {
    if (!reply.submitted || reply.refused()) return false;
    if (reply.account && account_ && reply.account != account_) return false;
    return !reply.notBefore || _now() >= *reply.notBefore;
}

std::shared_ptr<PendingSupport> SupportCenter::_pendingOf(const QString& clientRef) const {
    for (const auto& request : queue_) {
        if (request->draft.clientRef == clientRef) return request;
    }
    return nullptr;
}

QString SupportCenter::offlineWords() const {
    return api_.http().reachability().failures() == 0 ? kAfterUpload : QStringLiteral("Will send when you're back online.");
}

void SupportCenter::_kick(std::chrono::milliseconds delay) {
    if (disposed_ || !allowed_) return;
    cancelTimer(drainTimer_);
    drainTimer_ = arm(delay, [this] {
        drainTimer_.reset();
        _serial([this] { return _drain(); });
    });
}

void SupportCenter::_scheduleRetry() {
    const Instant now = _now();
    std::vector<std::optional<Instant>> waits;
    for (const auto& request : queue_) {
        if (!request->refused()) waits.push_back(request->notBefore);
    }
    for (const auto& reply : replies_) {
        if (reply->submitted && !reply->refused()) waits.push_back(reply->notBefore);
    }
    if (waits.empty() || ladder_.empty()) return;
    const auto index = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(sendFailures_ - 1, 0)), 0, ladder_.size() - 1);
    std::chrono::milliseconds delay = ladder_[index];
    for (const auto& notBefore : waits) {
        if (notBefore && *notBefore - now > delay) delay = std::chrono::ceil<std::chrono::milliseconds>(*notBefore - now);
    }
    _kick(delay);
}

void SupportCenter::afterFlush(const QString& failureText, std::function<void()> then) {
    QFuture<void> flushed;
    try {
        flushed = store_.flush();
    } catch (...) {
        flushed = failedFuture<void>(std::current_exception());
    }
    whenFinished(&context_, flushed, [this, flushed, failureText, then = std::move(then)]() mutable {
        try {
            flushed.waitForFinished();
        } catch (...) {
            reportQuiet(failureText, std::current_exception());
        }
        then();
    });
}

QFuture<SupportSubmitOutcome> SupportCenter::sendInChain(std::function<QFuture<SupportSubmitOutcome>()> send) {
    Settle settle;
    QFuture<SupportSubmitOutcome> future = settle.promise->future();
    _serial([this, settle, send = std::move(send)]() -> QFuture<void> {
        QFuture<SupportSubmitOutcome> sent = send();
        auto done = std::make_shared<QPromise<void>>();
        QFuture<void> step = done->future();
        done->start();
        whenFinished(&context_, sent, [sent, settle, done]() mutable {
            try {
                settle.answer(sent.result());
            } catch (...) {
                settle.fail(std::current_exception());
                done->setException(std::current_exception());
            }
            done->finish();
        });
        return step;
    });
    return future;
}

// --- what the page calls -----------------------------------------------------------------------

QFuture<SupportSubmitOutcome> SupportCenter::submit(const SupportDraft& draft) {
    if (disposed_) return answered(outcome(SupportSubmitState::refused, problemOf(SupportProblemKind::notFound, QStringLiteral("That request was removed."))));
    const auto errors = draft.errors();
    if (!errors.empty()) {
        SupportProblem problem = problemOf(SupportProblemKind::invalid, errors.front().text);
        problem.fieldErrors = errors;
        return answered(outcome(SupportSubmitState::refused, problem));
    }
    std::shared_ptr<PendingSupport> request = _pendingOf(draft.clientRef);
    Settle settle;
    QFuture<SupportSubmitOutcome> future = settle.promise->future();
    const auto goOn = [this, settle](const std::shared_ptr<PendingSupport>& queued) {
        if (queued->canPostAt(_now())) {
            settle.follow(&context_, sendInChain([this, queued] { return _send(queued); }));
            return;
        }
        _pumpUploads();
        settle.answer(outcome(SupportSubmitState::queued, problemOf(SupportProblemKind::offline, offlineWords())));
    };
    if (request) {
        request->problem.reset();
        request->notBefore.reset();
        _save();
        _notify();
        goOn(request);
        return future;
    }
    const auto form = composer(kSupportNewRequest);
    if (form && std::any_of(form->files.begin(), form->files.end(), [](const auto& file) { return file->refusedWords.has_value(); })) {
        return answered(outcome(SupportSubmitState::refused, problemOf(SupportProblemKind::fileRefused, kRemoveRefusedFile)));
    }
    request = std::make_shared<PendingSupport>();
    request->account = account_;
    request->draft = draft;
    request->queuedAt = _now();
    if (form) {
        request->files = form->files;
        std::erase(replies_, form);
    }
    queue_.push_back(request);
    while (queue_.size() > static_cast<std::size_t>(ItsmConfig::supportMaxPending())) {
        const auto oldest = queue_.front();
        queue_.erase(queue_.begin());
        for (const auto& file : oldest->files) _dropFile(file);
    }
    _save();
    afterFlush(kOutboxWriteFailed, [this, request, goOn] {
        _notify();
        goOn(request);
    });
    return future;
}

QFuture<SupportSubmitOutcome> SupportCenter::sendReply(const QString& ticketId) {
    const auto reply = composer(ticketId);
    if (disposed_ || !reply) {
        return answered(outcome(SupportSubmitState::refused, invalidBody(QStringLiteral("Write a reply or attach a file."))));
    }
    if (const SupportTicket* listed = ticket(ticketId); listed && listed->status == SupportStatus::closed) {
        return answered(outcome(SupportSubmitState::refused, problemOf(SupportProblemKind::closed,
                                                                       QStringLiteral("This request is closed. Send a new request instead."))));
    }
    if (std::any_of(reply->files.begin(), reply->files.end(), [](const auto& file) { return file->refusedWords.has_value(); })) {
        return answered(outcome(SupportSubmitState::refused, problemOf(SupportProblemKind::fileRefused, kRemoveRefusedFile)));
    }
    if (const auto words = checkSupportReply(reply->body, static_cast<int>(reply->files.size()))) {
        return answered(outcome(SupportSubmitState::refused, invalidBody(*words)));
    }
    reply->submitted = true;
    if (!reply->account) reply->account = account_;
    reply->problem.reset();
    reply->notBefore.reset();
    _save();
    Settle settle;
    QFuture<SupportSubmitOutcome> future = settle.promise->future();
    afterFlush(kOutboxWriteFailed, [this, reply, settle] {
        _notify();
        if (reply->readyAt(_now())) {
            settle.follow(&context_, sendInChain([this, reply] { return _sendReply(reply); }));
            return;
        }
        _pumpUploads();
        settle.answer(outcome(SupportSubmitState::queued, problemOf(SupportProblemKind::offline, offlineWords())));
    });
    return future;
}

void SupportCenter::setReplyText(const QString& ticketId, const QString& text) {
    if (disposed_) return;
    auto reply = composer(ticketId);
    if (!reply && text.isEmpty()) return;
    if (!reply) reply = _composerFor(ticketId);
    reply->body = text;
    if (reply->isEmpty()) std::erase(replies_, reply);
    _save();
}

void SupportCenter::removePending(const QString& clientRef) {
    if (disposed_) return;
    bool removed = false;
    std::erase_if(queue_, [&](const std::shared_ptr<PendingSupport>& request) {
        if (request->draft.clientRef != clientRef) return false;
        for (const auto& file : request->files) _dropFile(file);
        removed = true;
        return true;
    });
    if (removed) {
        _save();
        _notify();
    }
}

void SupportCenter::removeReply(const QString& clientRef) {
    if (disposed_) return;
    bool removed = false;
    std::erase_if(replies_, [&](const std::shared_ptr<SupportReplyItem>& reply) {
        if (!reply->submitted || reply->clientRef != clientRef) return false;
        for (const auto& file : reply->files) _dropFile(file);
        removed = true;
        return true;
    });
    if (removed) {
        _save();
        _notify();
    }
}

// --- the drain ---------------------------------------------------------------------------------

struct SupportCenter::Drain {
    QPromise<void> done;
    std::vector<std::shared_ptr<PendingSupport>> requests;
    std::vector<std::shared_ptr<SupportReplyItem>> replies;
};

QFuture<void> SupportCenter::_drain() {
    auto drain = std::make_shared<Drain>();
    drain->requests = queue_;
    drain->replies = replies_;
    QFuture<void> future = drain->done.future();
    drain->done.start();
    drainRequest(drain, 0);
    return future;
}

// Once `sent` ends: the drain stops when it stayed queued or failed, else goes on with `next`.
void SupportCenter::afterDrainSend(const std::shared_ptr<Drain>& drain, QFuture<SupportSubmitOutcome> sent, std::function<void()> next) {
    whenFinished(&context_, sent, [drain, sent, next = std::move(next)] {
        try {
            if (sent.result().state == SupportSubmitState::queued) {
                drain->done.finish();
                return;
            }
        } catch (...) {
            drain->done.setException(std::current_exception());
            drain->done.finish();
            return;
        }
        next();
    });
}

void SupportCenter::drainRequest(const std::shared_ptr<Drain>& drain, std::size_t at) {
    for (; at < drain->requests.size(); ++at) {
        if (disposed_ || !allowed_) {
            drain->done.finish();
            return;
        }
        const auto& request = drain->requests[at];
        if (!_due(*request)) continue;
        if (!request->posted && !allUsable(request->files, _now())) {
            _pumpUploads();
            continue;
        }
        afterDrainSend(drain, _send(request), [this, drain, at] { drainRequest(drain, at + 1); });
        return;
    }
    drainReply(drain, 0);
}

void SupportCenter::drainReply(const std::shared_ptr<Drain>& drain, std::size_t at) {
    for (; at < drain->replies.size(); ++at) {
        if (disposed_ || !allowed_) break;
        const auto& reply = drain->replies[at];
        if (!_replyDue(*reply)) continue;
        if (!reply->posted && !allUsable(reply->files, _now())) {
            _pumpUploads();
            break;
        }
        afterDrainSend(drain, _sendReply(reply), [this, drain, at] { drainReply(drain, at + 1); });
        return;
    }
    drain->done.finish();
}

// --- one request -------------------------------------------------------------------------------

QFuture<SupportSubmitOutcome> SupportCenter::_send(const std::shared_ptr<PendingSupport>& request) {
    if (disposed_ || _pendingOf(request->draft.clientRef) != request) {
        return answered(outcome(SupportSubmitState::refused, problemOf(SupportProblemKind::notFound, QStringLiteral("That request was removed."))));
    }
    if (!allowed_) return answered(outcome(SupportSubmitState::queued));
    if (!request->canPostAt(_now())) {
        _pumpUploads();
        return answered(outcome(SupportSubmitState::queued, problemOf(SupportProblemKind::offline, kAfterUpload)));
    }
    Settle settle;
    QFuture<SupportSubmitOutcome> future = settle.promise->future();
    const Answer answer = [settle](SupportSubmitOutcome value) { settle.answer(std::move(value)); };
    const Fail fail = [settle](std::exception_ptr error) { settle.fail(std::move(error)); };
    if (!request->files.empty() && !request->posted) {
        // The create names these uploads from now on: it goes out only once that is on disk.
        request->posted = true;
        _save();
        afterFlush(kOutboxWriteFailed, [this, request, answer, fail] { createRequest(request, answer, fail); });
    } else {
        createRequest(request, answer, fail);
    }
    return future;
}

void SupportCenter::createRequest(const std::shared_ptr<PendingSupport>& request, Answer answer, Fail fail) {
    if (disposed_) {
        answer(outcome(SupportSubmitState::queued));
        return;
    }
    QFuture<SupportCreateResult> call;
    try {
        call = api_.create(request->toSend(), request->account);
    } catch (...) {
        call = failedFuture<SupportCreateResult>(std::current_exception());
    }
    whenFinished(&context_, call, [this, call, request, answer, fail]() mutable {
        SupportCreateResult result;
        try {
            result = call.result();
        } catch (const ItsmHttpException& error) {
            answer(requestFailed(request, error));
            return;
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        std::erase(queue_, request);
        for (const auto& file : request->files) files_.removeOutbox(file->localId, file->mime);
        sendFailures_ = 0;
        _upsert(result.ticket, true);
        _save();
        _notify();
        if (result.supportRev && *result.supportRev > knownRev_ + 1) refresh();
        log(QStringLiteral("Support: request ") + result.ticket.ticketRef + QStringLiteral(" sent") +
            (result.duplicate ? QStringLiteral(" (already there)") : QString()));
        answer(outcome(SupportSubmitState::sent, std::nullopt, result.ticket));
    });
}

SupportSubmitOutcome SupportCenter::requestFailed(const std::shared_ptr<PendingSupport>& request, const ItsmHttpException& error) {
    const SupportProblem problem = SupportProblem::of(error);
    request->problem = problem;
    if (problem.kind == SupportProblemKind::notPending) {
        log(QStringLiteral("Support: request not sent (a file is no longer held); uploading again"));
        request->posted = false;
        const std::vector<int> positions = SupportProblem::notPendingPositions(error);
        for (std::size_t i = 0; i < request->files.size(); ++i) {
            if (positions.empty() || std::find(positions.begin(), positions.end(), static_cast<int>(i)) != positions.end()) {
                request->files[i]->forgetUpload();
            }
        }
        _save();
        _notify();
        _pumpUploads();
        return outcome(SupportSubmitState::queued, problem);
    }
    if (problem.kind == SupportProblemKind::notEnabled) {
        request->notBefore = _now() + ItsmConfig::supportHoldAfterRefusal();
    } else if (problem.retryDelay) {
        request->notBefore = _now() + *problem.retryDelay;
    }
    log(QStringLiteral("Support: request not sent ") + failureText(error));
    _save();
    _notify();
    if (problem.willRetry()) {
        ++sendFailures_;
        _scheduleRetry();
        return outcome(SupportSubmitState::queued, problem);
    }
    return outcome(SupportSubmitState::refused, problem);
}

// --- one reply ---------------------------------------------------------------------------------

QFuture<SupportSubmitOutcome> SupportCenter::_sendReply(const std::shared_ptr<SupportReplyItem>& reply) {
    if (disposed_ || std::find(replies_.begin(), replies_.end(), reply) == replies_.end()) {
        return answered(outcome(SupportSubmitState::refused, problemOf(SupportProblemKind::notFound, QStringLiteral("That reply was removed."))));
    }
    if (!allowed_) return answered(outcome(SupportSubmitState::queued));
    const Instant now = _now();
    if (!reply->readyAt(now)) {
        for (const auto& file : reply->files) {
            if (file->expiringAt(now)) file->forgetUpload();
        }
        _pumpUploads();
        return answered(outcome(SupportSubmitState::queued, problemOf(SupportProblemKind::offline, kAfterUpload)));
    }
    Settle settle;
    QFuture<SupportSubmitOutcome> future = settle.promise->future();
    const Answer answer = [settle](SupportSubmitOutcome value) { settle.answer(std::move(value)); };
    const Fail fail = [settle](std::exception_ptr error) { settle.fail(std::move(error)); };
    if (!reply->files.empty() && !reply->posted) {
        reply->posted = true;
        _save();
        afterFlush(QStringLiteral("Support: reply state not flushed before sending"), [this, reply, answer, fail] { postReply(reply, answer, fail); });
    } else {
        postReply(reply, answer, fail);
    }
    return future;
}

void SupportCenter::postReply(const std::shared_ptr<SupportReplyItem>& reply, Answer answer, Fail fail) {
    if (disposed_) {
        answer(outcome(SupportSubmitState::queued));
        return;
    }
    const SupportTicket* listed = ticket(reply->ticket);
    const std::int64_t latestId = listed && listed->latest() ? listed->latest()->id : 0;
    QFuture<SupportReplyResult> call;
    try {
        call = api_.reply(reply->ticket, reply->draft(), reply->account);
    } catch (...) {
        call = failedFuture<SupportReplyResult>(std::current_exception());
    }
    whenFinished(&context_, call, [this, call, reply, latestId, answer, fail]() mutable {
        SupportReplyResult result;
        try {
            result = call.result();
        } catch (const ItsmHttpException& error) {
            answer(replyFailed(reply, error));
            return;
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        if (result.confirmed) {
            replyAccepted(reply, result, answer);
            return;
        }
        QFuture<bool> confirmed = _confirmedByList(reply, latestId);
        whenFinished(&context_, confirmed, [this, confirmed, reply, result, answer, fail]() mutable {
            bool listedNow = false;
            try {
                listedNow = confirmed.result();
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            if (listedNow) {
                replyAccepted(reply, result, answer);
                return;
            }
            const SupportProblem problem = problemOf(SupportProblemKind::server, QStringLiteral("Server unavailable. Retrying automatically."));
            reply->problem = problem;
            _save();
            _notify();
            ++sendFailures_;
            _scheduleRetry();
            log(QStringLiteral("Support: reply answered, but not by Varn cloud; kept until the list shows it"));
            answer(outcome(SupportSubmitState::queued, problem));
        });
    });
}

void SupportCenter::replyAccepted(const std::shared_ptr<SupportReplyItem>& reply, const SupportReplyResult& result, Answer answer) {
    std::erase(replies_, reply);
    for (const auto& file : reply->files) files_.removeOutbox(file->localId, file->mime);
    sendFailures_ = 0;
    if (result.ticket) _upsert(*result.ticket, true);
    _save();
    _notify();
    if (!result.ticket || (result.supportRev && *result.supportRev > knownRev_ + 1)) refresh();
    QString line = QStringLiteral("Support: reply on %1 sent with %2 file(s)")
                       .arg(result.ticket ? result.ticket->ticketRef : QStringLiteral("a request"))
                       .arg(reply->files.size());
    if (result.duplicate) line += QStringLiteral(" (already there)");
    if (!result.ticket) line += QStringLiteral(" (reply not read)");
    log(line);
    answer(outcome(SupportSubmitState::sent, std::nullopt, result.ticket));
}

SupportSubmitOutcome SupportCenter::replyFailed(const std::shared_ptr<SupportReplyItem>& reply, const ItsmHttpException& error) {
    const SupportProblem problem = SupportProblem::of(error);
    log(QStringLiteral("Support: reply not sent ") + failureText(error));
    reply->problem = problem;
    if (problem.kind == SupportProblemKind::notPending) {
        reply->posted = false;
        for (const auto& file : reply->files) file->forgetUpload();
        _save();
        _notify();
        _pumpUploads();
        return outcome(SupportSubmitState::queued, problem);
    }
    if (problem.kind == SupportProblemKind::notEnabled) {
        reply->notBefore = _now() + ItsmConfig::supportHoldAfterRefusal();
    } else if (problem.retryDelay) {
        reply->notBefore = _now() + *problem.retryDelay;
    }
    if (problem.kind == SupportProblemKind::closed) refresh();
    _save();
    _notify();
    if (problem.willRetry()) {
        ++sendFailures_;
        _scheduleRetry();
        return outcome(SupportSubmitState::queued, problem);
    }
    return outcome(SupportSubmitState::refused, problem);
}

QFuture<bool> SupportCenter::_confirmedByList(const std::shared_ptr<SupportReplyItem>& reply, std::int64_t latestId) {
    if (reply->confirmAfter) {
        latestId = *reply->confirmAfter;
    } else {
        reply->confirmAfter = latestId;
    }
    _save();
    QFuture<void> listed = _sync();
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    whenFinished(&context_, listed, [this, listed, reply, latestId, promise]() mutable {
        try {
            listed.waitForFinished();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        const SupportTicket* shown = ticket(reply->ticket);
        bool found = false;
        if (shown) {
            const SupportReplyDraft draft = reply->draft();
            const QString text = draft.body.value_or(QString()).trimmed();
            for (const SupportMessage& message : shown->messages) {
                if (message.id <= latestId || !message.isReply || !message.isMine()) continue;
                if (message.body.value_or(QString()).trimmed() != text) continue;
                if (message.attachments.size() != static_cast<std::size_t>(draft.attachmentIds.size())) continue;
                const bool all = std::all_of(draft.attachmentIds.begin(), draft.attachmentIds.end(), [&](const QString& id) {
                    return std::any_of(message.attachments.begin(), message.attachments.end(),
                                       [&](const SupportAttachment& attachment) { return attachment.id == id; });
                });
                if (all) {
                    found = true;
                    break;
                }
            }
        }
        promise->addResult(found);
        promise->finish();
    });
    return future;
}
