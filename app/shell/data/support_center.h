#pragma once
// The support centre of one ITSM engine: the user's tickets as last listed, the queue of new
// requests, the reply composers and queued replies with their files, what the user has seen
// and what a notice has announced, and the account all of it belongs to. It is kept as one JSON
// object in the engine's state document and bound to the signed-in account: another account's
// items stay stored but inert, and a change of account forgets the listed tickets.
//
// Listings, drains and sends run one at a time on one job chain; every timer is made through an
// injected factory and every time read from an injected clock. Everything runs on the event
// loop; after `dispose` every entry point does nothing.

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QStringList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/itsm/change_notifier.h"
#include "app/itsm/step_chain.h"
#include "app/shell/data/support_api.h"
#include "app/shell/data/support_notice.h"
#include "app/shell/data/support_replies.h"
#include "app/shell/data/support_wire.h"

class ItsmEngine;
class SupportFiles;


// In this order.
enum class SupportSubmitState { sent, queued, refused };

// What became of a request or reply the user sent: accepted (with the ticket when the answer
// carried one), kept in the outbox (the problem says why it waits), or refused.
struct SupportSubmitOutcome {
    SupportSubmitState state = SupportSubmitState::queued;
    std::optional<SupportTicket> ticket;
    std::optional<SupportProblem> problem;
};

// A one-shot timer that can be called off; dropping it calls it off too.
class SupportTimer {
public:
    virtual ~SupportTimer() = default;
    virtual void cancel() = 0;
};
using SupportTimerFactory = std::function<std::unique_ptr<SupportTimer>(std::chrono::milliseconds after, std::function<void()> fire)>;
// Plain one-shot timers of the event loop.
SupportTimerFactory plainSupportTimers();

// The centre's slot of the ITSM state document.
class _SupportStore {
public:
    using Json = supportWire::Json;
    using Read = std::function<std::optional<Json>()>;
    using Write = std::function<void(Json)>;
    using Flush = std::function<QFuture<void>()>;

    _SupportStore(Read read, Write write, Flush flush);
    // The engine's support slot, written through its debounced store.
    static _SupportStore of(ItsmEngine& engine);

    std::optional<Json> read() const { return read_(); }
    void write(Json object) const { write_(std::move(object)); }
    // Finishes once state.json holds what was written.
    QFuture<void> flush() const { return flush_(); }

private:
    Read read_;
    Write write_;
    Flush flush_;
};

class SupportCenter {
public:
    // The most the support member of state.json may take.
    static constexpr std::size_t kSupportStateBudget = 4U << 20U;

    using Json = supportWire::Json;
    using Instant = SupportInstant;
    using Clock = std::function<Instant()>;
    using OnScreen = std::function<bool(const QString& ticketId)>;
    using NoticeSink = std::function<void(const SupportNotice&)>;
    using LogSink = std::function<void(const QString&)>;

    struct Options {
        SupportTimerFactory timers;  // plain one-shot timers by default
        Clock clock;                 // the system clock by default
        LogSink log;                 // information lines of the ITSM log by default
        LogSink warn;                // warnings of the ITSM log by default
        std::optional<std::size_t> stateBudget;  // kSupportStateBudget by default
    };

    // `api` and `files` must outlive the centre. Loads the stored state and arms the file sweep.
    SupportCenter(SupportApi& api, SupportFiles& files, OnScreen isOnScreen, NoticeSink onNotice, _SupportStore store,
                  Options options = {});
    ~SupportCenter();
    SupportCenter(const SupportCenter&) = delete;
    SupportCenter& operator=(const SupportCenter&) = delete;

    [[nodiscard]] ChangeNotifier::Subscription listen(std::function<void()> listener) { return notifier_.listen(std::move(listener)); }

    // ---- the state, as the page and the plug-in read it
    // Newest update first; equal times by rev, higher first.
    std::vector<SupportTicket> tickets() const;
    const SupportTicket* ticket(const QString& id) const;
    // The queued requests of the current account (or of none), in queue order.
    std::vector<std::shared_ptr<const PendingSupport>> pending() const;
    // The first composer of `key` (a ticket id or "new-request") of the current account.
    std::shared_ptr<SupportReplyItem> composer(const QString& key) const;
    SupportFileList newRequestFiles() const;
    // The submitted replies of the current account (or of none) for the ticket, in list order.
    std::vector<std::shared_ptr<const SupportReplyItem>> outgoing(const QString& ticketId) const;
    bool _mine(const std::optional<QString>& account) const;

    const std::optional<QString>& account() const { return account_; }
    bool primed() const { return primed_; }
    std::int64_t knownRev() const { return knownRev_; }
    bool listRead() const { return listRead_; }
    bool allowed() const { return allowed_; }
    bool disposed() const { return disposed_; }
    const std::optional<SupportProblem>& lastListProblem() const { return lastListProblem_; }
    std::int64_t seen(const QString& id) const;
    std::int64_t noticed(const QString& id) const;
    // Every item, of every account.
    const std::vector<std::shared_ptr<PendingSupport>>& requestQueue() const { return queue_; }
    const std::vector<std::shared_ptr<SupportReplyItem>>& replyList() const { return replies_; }

    Json toJson() const;
    void dispose();

    // ---- listing and notices
    QFuture<void> refresh();
    void markSeen(const QString& ticketId);
    int unread() const;
    bool isUnread(const SupportTicket& ticket) const;
    void noteFeed(const std::optional<QString>& account, std::optional<std::int64_t> supportRev);
    void noteAllowed(bool allowed);
    void noteContact();

    // ---- the outbox
    QFuture<SupportSubmitOutcome> submit(const SupportDraft& draft);
    QFuture<SupportSubmitOutcome> sendReply(const QString& ticketId);
    void setReplyText(const QString& ticketId, const QString& text);
    void removePending(const QString& clientRef);
    void removeReply(const QString& clientRef);

    // ---- attachments
    // Why each picked file that was not added was refused; empty when all went in.
    QFuture<QStringList> attach(const QString& key, QStringList paths);
    void removeFile(const QString& key, const QString& localId);
    void retryFile(const QString& key, const QString& localId);
    QFuture<QString> attachmentFile(const SupportAttachment& attachment);
    bool pumping() const { return pumping_; }
    int sendFailures() const { return sendFailures_; }
    int uploadFailures() const { return uploadFailures_; }

    // ---- inside the centre (open to its own parts and their tests)
    void _noteAccount(const QString& account);
    std::shared_ptr<SupportReplyItem> _composerFor(const QString& key);
    QFuture<void> _serial(std::function<QFuture<void>()> job);
    QFuture<void> _sync();
    void _upsert(const SupportTicket& ticket, bool own = false);
    void _raiseNotices();
    void _armPoll(bool now = false);
    void _save();
    void _notify();
    Instant _now() const { return clock_(); }

private:
    struct Listing;

    void _load();
    void _armFileSweep();
    void nextPage(const std::shared_ptr<Listing>& listing);
    void finishListing(const std::shared_ptr<Listing>& listing);
    void pruneTo(const std::set<QString>& listed);
    void rebuildIndex();
    std::set<QString> countsLeftOut(std::size_t queuedBytes) const;
    void log(const QString& line) const;
    void reportQuiet(const QString& context, const std::exception_ptr& error) const;
    std::unique_ptr<SupportTimer> arm(std::chrono::milliseconds after, std::function<void()> fire);
    void cancelTimer(std::unique_ptr<SupportTimer>& timer);

    // The outbox.
    struct Drain;
    using Answer = std::function<void(SupportSubmitOutcome)>;
    using Fail = std::function<void(std::exception_ptr)>;
    void _kick(std::chrono::milliseconds delay);
    QFuture<void> _drain();
    void drainRequest(const std::shared_ptr<Drain>& drain, std::size_t at);
    void drainReply(const std::shared_ptr<Drain>& drain, std::size_t at);
    void afterDrainSend(const std::shared_ptr<Drain>& drain, QFuture<SupportSubmitOutcome> sent, std::function<void()> next);
    QFuture<SupportSubmitOutcome> _send(const std::shared_ptr<PendingSupport>& request);
    QFuture<SupportSubmitOutcome> _sendReply(const std::shared_ptr<SupportReplyItem>& reply);
    void createRequest(const std::shared_ptr<PendingSupport>& request, Answer answer, Fail fail);
    SupportSubmitOutcome requestFailed(const std::shared_ptr<PendingSupport>& request, const ItsmHttpException& error);
    void postReply(const std::shared_ptr<SupportReplyItem>& reply, Answer answer, Fail fail);
    void replyAccepted(const std::shared_ptr<SupportReplyItem>& reply, const SupportReplyResult& result, Answer answer);
    SupportSubmitOutcome replyFailed(const std::shared_ptr<SupportReplyItem>& reply, const ItsmHttpException& error);
    QFuture<bool> _confirmedByList(const std::shared_ptr<SupportReplyItem>& reply, std::int64_t latestId);
    void _scheduleRetry();
    std::shared_ptr<PendingSupport> _pendingOf(const QString& clientRef) const;
    bool _due(const PendingSupport& request) const;
    bool _replyDue(const SupportReplyItem& reply) const;
    QString offlineWords() const;
    // Waits for state.json; a failure is reported with `failureText` and the step goes on.
    void afterFlush(const QString& failureText, std::function<void()> then);
    QFuture<SupportSubmitOutcome> sendInChain(std::function<QFuture<SupportSubmitOutcome>()> send);

    // The uploads.
    using NextUpload = std::pair<std::optional<QString>, std::shared_ptr<SupportReplyFile>>;
    struct Attaching;
    void attachNext(const std::shared_ptr<Attaching>& attaching);
    void _pumpUploads();
    void _schedulePump();
    QFuture<void> _uploadLoop();
    void uploadStep(const std::shared_ptr<QPromise<void>>& loop);
    std::optional<NextUpload> _nextUpload();
    QFuture<bool> _upload(const std::optional<QString>& account, const std::shared_ptr<SupportReplyFile>& file);
    bool _holds(const std::shared_ptr<SupportReplyFile>& file) const;
    bool _ownerReady(const std::shared_ptr<SupportReplyFile>& file) const;
    void _refuseOwner(const std::shared_ptr<SupportReplyFile>& file);
    void _dropFile(const std::shared_ptr<SupportReplyFile>& file);
    void deleteUploadInBackground(const QString& attachmentId);
    bool _uploadWaiting();
    void _cancelUpload();

    SupportApi& api_;
    SupportFiles& files_;
    OnScreen isOnScreen_;
    NoticeSink onNotice_;
    _SupportStore store_;
    SupportTimerFactory timers_;
    Clock clock_;
    LogSink log_;
    LogSink warn_;
    std::size_t stateBudget_;

    std::vector<SupportTicket> tickets_;  // insertion order
    QHash<QString, std::size_t> index_;   // ticket id -> position in tickets_
    std::vector<std::shared_ptr<PendingSupport>> queue_;
    std::vector<std::shared_ptr<SupportReplyItem>> replies_;
    std::map<QString, std::int64_t> seen_;
    std::map<QString, std::int64_t> noticed_;
    std::optional<QString> account_;
    bool primed_ = false;
    std::int64_t knownRev_ = 0;
    bool listRead_ = false;
    bool pollSoon_ = true;
    bool allowed_ = true;
    std::optional<std::int64_t> feedRev_;
    std::optional<SupportProblem> lastListProblem_;
    // The ids listed since a page with reset, carried until a page without more ends the listing.
    std::optional<std::set<QString>> resetListed_;
    int sendFailures_ = 0;
    int uploadFailures_ = 0;
    std::vector<std::chrono::milliseconds> ladder_;
    std::unique_ptr<SupportTimer> drainTimer_;
    std::unique_ptr<SupportTimer> pollTimer_;
    std::unique_ptr<SupportTimer> uploadRetryTimer_;
    std::unique_ptr<SupportTimer> sweepTimer_;
    // The upload slot: at most one file uploads at a time.
    std::shared_ptr<SupportReplyFile> uploading_;
    std::shared_ptr<ItsmHttpCancel> uploadCancel_;
    // Its whole body has gone: the server may hold the upload already, so a removal waits for
    // the answer to learn what to delete instead of cancelling.
    bool uploadBodySent_ = false;
    bool pumping_ = false;
    bool pumpAgain_ = false;  // asked for while a loop ran
    bool disposed_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // callbacks of a centre that is gone do nothing

    ChangeNotifier notifier_{QStringLiteral("SupportCenter")};
    QObject context_;  // continuations of a centre that is gone never run
    StepChain jobs_;
};
