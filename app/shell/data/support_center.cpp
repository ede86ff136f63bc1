#include "app/shell/data/support_center.h"

#include <QTimer>

#include <algorithm>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/itsm_warn.h"
#include "app/process/one_shot_timer.h"
#include "app/service/stack_trace.h"
#include "app/shell/data/support_files.h"

namespace {

class PlainSupportTimer final : public SupportTimer {
public:
    PlainSupportTimer(std::chrono::milliseconds after, std::function<void()> fire) { timer_.start(after, std::move(fire)); }
    void cancel() override { timer_.cancel(); }

private:
    OneShotTimer timer_;
};

SupportInstant systemNow() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

void keepCounts(std::map<QString, std::int64_t>& into, const SupportCenter::Json* object) {
    if (jsonRead::readMap(object) == nullptr) return;
    for (const auto& [key, value] : object->items()) {
        const auto count = jsonRead::readInt(value);
        QString id = QString::fromStdString(key);
        if (count && *count >= 0 && SupportTicket::isTicketId(id)) into[std::move(id)] = *count;
    }
}

SupportCenter::Json countsJson(const std::map<QString, std::int64_t>& counts, const std::set<QString>& left) {
    SupportCenter::Json object = SupportCenter::Json::object();
    for (const auto& [id, count] : counts) {
        if (!left.contains(id)) object[id.toStdString()] = count;
    }
    return object;
}

// What one count entry costs in the written state: the quoted id (ticket ids are ASCII), the
// colon, the digits, a comma.
std::size_t countBytes(const QString& id, std::int64_t count) {
    return static_cast<std::size_t>(id.size()) + 4 + static_cast<std::size_t>(QString::number(count).size());
}

template <class Item>
void collectIds(const std::vector<std::shared_ptr<Item>>& items, std::set<QString>& into) {
    for (const auto& item : items) {
        for (const auto& file : item->files) into.insert(file->localId);
    }
}

}  // namespace

SupportTimerFactory plainSupportTimers() {
    return [](std::chrono::milliseconds after, std::function<void()> fire) -> std::unique_ptr<SupportTimer> {
        return std::make_unique<PlainSupportTimer>(after, std::move(fire));
    };
}

// --- store -------------------------------------------------------------------------------------

_SupportStore::_SupportStore(Read read, Write write, Flush flush)
    : read_(std::move(read)), write_(std::move(write)), flush_(std::move(flush)) {}

_SupportStore _SupportStore::of(ItsmEngine& engine) {
    return _SupportStore([&engine] { return engine.supportState(); }, [&engine](Json object) { engine.saveSupportState(std::move(object)); },
                         [&engine] { return engine.flushState(); });
}

// --- construction and disposal -----------------------------------------------------------------

SupportCenter::SupportCenter(SupportApi& api, SupportFiles& files, OnScreen isOnScreen, NoticeSink onNotice, _SupportStore store,
                             Options options)
    : api_(api),
      files_(files),
      isOnScreen_(std::move(isOnScreen)),
      onNotice_(std::move(onNotice)),
      store_(std::move(store)),
      timers_(options.timers ? std::move(options.timers) : plainSupportTimers()),
      clock_(options.clock ? std::move(options.clock) : Clock(systemNow)),
      log_(options.log ? std::move(options.log) : LogSink([](const QString& line) { itsmLog(line); })),
      warn_(options.warn ? std::move(options.warn) : LogSink([](const QString& line) { itsmWarn(line); })),
      stateBudget_(options.stateBudget.value_or(kSupportStateBudget)),
      ladder_(ItsmConfig::_waits(ItsmLadder::supportRetryS)),
      jobs_(&context_, QStringLiteral("Support: a queued job failed"),
            [this](const QString& context, const std::exception_ptr& error, const StackTrace& stack) {
                reportFailure(context, error, stack, log_);
            }) {
    _load();
    _armFileSweep();
}

SupportCenter::~SupportCenter() = default;

void SupportCenter::dispose() {
    if (disposed_) return;
    disposed_ = true;
    cancelTimer(drainTimer_);
    cancelTimer(pollTimer_);
    cancelTimer(uploadRetryTimer_);
    cancelTimer(sweepTimer_);
    _cancelUpload();
}

void SupportCenter::log(const QString& line) const { log_(line); }

void SupportCenter::reportQuiet(const QString& context, const std::exception_ptr& error) const {
    reportFailure(context, error, StackTrace::here(), log_);
}

std::unique_ptr<SupportTimer> SupportCenter::arm(std::chrono::milliseconds after, std::function<void()> fire) {
    return timers_(std::max(after, std::chrono::milliseconds(0)),
                   guarded(QStringLiteral("Support: a timer failed"), std::move(fire),
                           [this](const QString& context, const std::exception_ptr& error, const StackTrace& stack) {
                               reportFailure(context, error, stack, log_);
                           }));
}

void SupportCenter::cancelTimer(std::unique_ptr<SupportTimer>& timer) {
    if (timer) timer->cancel();
    timer.reset();
}

void SupportCenter::_save() { store_.write(toJson()); }

void SupportCenter::_notify() {
    if (!disposed_) notifier_.notify();
}

// --- reading -----------------------------------------------------------------------------------

bool SupportCenter::_mine(const std::optional<QString>& account) const { return !account || account == account_; }

std::vector<SupportTicket> SupportCenter::tickets() const {
    std::vector<SupportTicket> sorted = tickets_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SupportTicket& a, const SupportTicket& b) {
        if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
        return a.rev > b.rev;
    });
    return sorted;
}

const SupportTicket* SupportCenter::ticket(const QString& id) const {
    const auto at = index_.constFind(id);
    return at == index_.cend() ? nullptr : &tickets_[*at];
}

std::vector<std::shared_ptr<const PendingSupport>> SupportCenter::pending() const {
    std::vector<std::shared_ptr<const PendingSupport>> mine;
    for (const auto& request : queue_) {
        if (_mine(request->account)) mine.push_back(request);
    }
    return mine;
}

std::shared_ptr<SupportReplyItem> SupportCenter::composer(const QString& key) const {
    for (const auto& reply : replies_) {
        if (!reply->submitted && reply->ticket == key && _mine(reply->account)) return reply;
    }
    return nullptr;
}

std::shared_ptr<SupportReplyItem> SupportCenter::_composerFor(const QString& key) {
    if (auto existing = composer(key)) return existing;
    auto fresh = std::make_shared<SupportReplyItem>();
    fresh->ticket = key;
    fresh->clientRef = SupportDraft::newClientRef();
    fresh->createdAt = _now();
    fresh->account = account_;
    replies_.push_back(fresh);
    return fresh;
}

SupportFileList SupportCenter::newRequestFiles() const {
    const auto form = composer(kSupportNewRequest);
    return form ? form->files : SupportFileList{};
}

std::vector<std::shared_ptr<const SupportReplyItem>> SupportCenter::outgoing(const QString& ticketId) const {
    std::vector<std::shared_ptr<const SupportReplyItem>> sent;
    for (const auto& reply : replies_) {
        if (reply->submitted && reply->ticket == ticketId && _mine(reply->account)) sent.push_back(reply);
    }
    return sent;
}

std::int64_t SupportCenter::seen(const QString& id) const {
    const auto at = seen_.find(id);
    return at == seen_.end() ? 0 : at->second;
}

std::int64_t SupportCenter::noticed(const QString& id) const {
    const auto at = noticed_.find(id);
    return at == noticed_.end() ? 0 : at->second;
}

// --- persistence -------------------------------------------------------------------------------

SupportCenter::Json SupportCenter::toJson() const {
    Json json = Json::object();
    if (account_) json["account"] = account_->toStdString();
    if (primed_) json["primed"] = true;
    Json pending = Json::array();
    for (const auto& request : queue_) pending.push_back(request->_toJson());
    json["pending"] = std::move(pending);
    Json replies = Json::array();
    for (const auto& reply : replies_) {
        if (!reply->isEmpty()) replies.push_back(reply->toJson());
    }
    const std::size_t queued = json.dump().size() + (replies.empty() ? 0 : replies.dump().size());
    const std::set<QString> left = countsLeftOut(queued);
    json["seen"] = countsJson(seen_, left);
    json["noticed"] = countsJson(noticed_, left);
    if (!replies.empty()) json["replies"] = std::move(replies);
    return json;
}

// The support member shares state.json with the campaigns' records: past its budget, the counts
// that matter least leave the written state first (tickets no longer listed, then the oldest
// closed or resolved ones, then the oldest of the rest). The counts stay in memory.
std::set<QString> SupportCenter::countsLeftOut(std::size_t queuedBytes) const {
    std::size_t bytes = queuedBytes;
    for (const auto* counts : {&seen_, &noticed_}) {
        for (const auto& [id, count] : *counts) bytes += countBytes(id, count);
    }
    std::set<QString> left;
    if (bytes <= stateBudget_) return left;
    std::set<QString> ids;
    for (const auto* counts : {&seen_, &noticed_}) {
        for (const auto& entry : *counts) ids.insert(entry.first);
    }
    struct Candidate {
        int rank;  // 0 not listed, 1 closed or resolved, 2 the rest
        Instant updated;
        QString id;
    };
    std::vector<Candidate> order;
    order.reserve(ids.size());
    for (const QString& id : ids) {
        const SupportTicket* listed = ticket(id);
        const bool done = listed && (listed->status == SupportStatus::closed || listed->status == SupportStatus::resolved);
        order.push_back({!listed ? 0 : done ? 1 : 2, listed ? listed->updatedAt : Instant{}, id});
    }
    std::sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.rank, a.updated, a.id) < std::tie(b.rank, b.updated, b.id);
    });
    for (const Candidate& candidate : order) {
        if (bytes <= stateBudget_) break;
        for (const auto* counts : {&seen_, &noticed_}) {
            if (const auto found = counts->find(candidate.id); found != counts->end()) bytes -= countBytes(candidate.id, found->second);
        }
        left.insert(candidate.id);
    }
    return left;
}

void SupportCenter::_load() {
    const std::optional<Json> stored = store_.read();
    // Nothing stored yet still sweeps: copies of picks that no saved item names (the app was
    // ended before the state was written) leave now, not one start later.
    const Json empty = Json::object();
    const Json& state = stored && jsonRead::readMap(*stored) != nullptr ? *stored : empty;

    account_ = jsonRead::readNonEmptyString(jsonRead::member(&state, "account"));
    primed_ = jsonRead::readBool(jsonRead::member(&state, "primed")).value_or(false);
    const Instant cutOff = _now() - ItsmConfig::supportPendingRetention();

    if (const Json* pending = jsonRead::readList(jsonRead::member(&state, "pending"))) {
        std::set<QString> refs;
        for (const Json& entry : *pending) {
            auto request = PendingSupport::_fromJson(entry);
            if (!request || request->queuedAt <= cutOff || !refs.insert(request->draft.clientRef).second) continue;
            queue_.push_back(std::make_shared<PendingSupport>(std::move(*request)));
        }
    }
    keepCounts(seen_, jsonRead::member(&state, "seen"));
    keepCounts(noticed_, jsonRead::member(&state, "noticed"));
    if (const Json* replies = jsonRead::readList(jsonRead::member(&state, "replies"))) {
        std::set<QString> refs;
        for (const Json& entry : *replies) {
            auto reply = SupportReplyItem::fromJson(entry);
            if (!reply || reply->createdAt < cutOff || refs.contains(reply->clientRef)) continue;
            const bool composerTaken = !reply->submitted && std::any_of(replies_.begin(), replies_.end(), [&](const auto& loaded) {
                return !loaded->submitted && loaded->ticket == reply->ticket && loaded->account == reply->account;
            });
            if (composerTaken) continue;
            refs.insert(reply->clientRef);
            replies_.push_back(std::make_shared<SupportReplyItem>(std::move(*reply)));
        }
    }

    std::set<QString> live;
    collectIds(queue_, live);
    collectIds(replies_, live);
    try {
        files_.pruneOutbox(live);
        QFuture<void> sweep = files_.sweep();
        whenFinished(&context_, sweep, [this, sweep]() mutable {
            try {
                sweep.waitForFinished();
            } catch (...) {
                reportQuiet(QStringLiteral("Support: the file sweep failed"), std::current_exception());
            }
        });
    } catch (...) {
        reportQuiet(QStringLiteral("Support: the file sweep failed"), std::current_exception());
    }

    const bool anySubmitted = std::any_of(replies_.begin(), replies_.end(), [](const auto& reply) { return reply->submitted; });
    if (!queue_.empty() || anySubmitted) _kick(std::chrono::milliseconds(0));
    const bool requestFiles = std::any_of(queue_.begin(), queue_.end(), [](const auto& request) { return !request->files.empty(); });
    if (!replies_.empty() || requestFiles) _schedulePump();
}

void SupportCenter::_armFileSweep() {
    cancelTimer(sweepTimer_);
    sweepTimer_ = arm(ItsmConfig::supportSweepEvery(), [this] {
        sweepTimer_.reset();
        if (disposed_) return;
        try {
            QFuture<void> sweep = files_.sweep();
            whenFinished(&context_, sweep, [this, sweep]() mutable {
                try {
                    sweep.waitForFinished();
                } catch (...) {
                    reportQuiet(QStringLiteral("Support: the video copy sweep failed"), std::current_exception());
                }
            });
        } catch (...) {
            reportQuiet(QStringLiteral("Support: the video copy sweep failed"), std::current_exception());
        }
        _armFileSweep();
    });
}

// --- account -----------------------------------------------------------------------------------

void SupportCenter::_noteAccount(const QString& account) {
    if (account_ == account) return;
    const bool hadAccount = account_.has_value();
    account_ = account;
    for (const auto& request : queue_) {
        if (!request->account) request->account = account;
    }
    for (const auto& reply : replies_) {
        if (!reply->account) reply->account = account;
    }
    if (hadAccount) {
        tickets_.clear();
        index_.clear();
        seen_.clear();
        noticed_.clear();
        knownRev_ = 0;
        listRead_ = false;
        primed_ = false;
        resetListed_.reset();
    }
    _save();
    _notify();
}
