// The support centre's listing, merging, seen and noticed counts, notices, and the signals that
// drive it from outside: the feed tick, the policy switch and the return of network contact.
#include <QPromise>

#include <algorithm>

#include "app/config/itsm_config.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/service/app_error.h"
#include "app/shell/data/support_center.h"

namespace {

QString noticeTitleFor(const SupportMessage* latest, const SupportTicket& ticket) {
    if (latest != nullptr && !latest->isReply && latest->statusTo) {
        return QStringLiteral("Your request is ") + SupportStatuses::label(*latest->statusTo).toLower();
    }
    const QString author = latest != nullptr && latest->authorName ? *latest->authorName : QStringLiteral("IT");
    return ItsmBidi::isolated(author) + QStringLiteral(" replied: ") + ItsmBidi::isolated(ticket.subject);
}

QString noticeTextFor(const SupportMessage* latest, const SupportTicket& ticket) {
    if (latest != nullptr && !latest->isReply && latest->statusTo) return ItsmBidi::neutralised(ticket.subject);
    if (latest == nullptr) return {};
    if (latest->body) return ItsmBidi::neutralised(*latest->body);
    const auto files = latest->attachments.size();
    if (files == 0) return {};
    if (files == 1) return QStringLiteral("Sent a file");
    return QStringLiteral("Sent %1 files").arg(files);
}

}  // namespace

SupportNotice SupportNotice::of(const SupportTicket& ticket) {
    const SupportMessage* latest = ticket.latest();
    return SupportNotice{ticket.id, ticket.ticketRef, noticeTitleFor(latest, ticket), noticeTextFor(latest, ticket)};
}

// One listing: its promise and how many pages it read.
struct SupportCenter::Listing {
    QPromise<void> done;
    std::int64_t pages = 0;
};

QFuture<void> SupportCenter::_serial(std::function<QFuture<void>()> job) { return jobs_.add(std::move(job)); }

QFuture<void> SupportCenter::refresh() {
    return _serial([this] { return _sync(); });
}

QFuture<void> SupportCenter::_sync() {
    if (disposed_ || !allowed_) return completedFuture([] {});
    auto listing = std::make_shared<Listing>();
    QFuture<void> future = listing->done.future();
    listing->done.start();
    nextPage(listing);
    return future;
}

void SupportCenter::nextPage(const std::shared_ptr<Listing>& listing) {
    if (disposed_) {
        listing->done.finish();
        return;
    }
    if (listing->pages >= ItsmConfig::supportMaxPages()) {
        // Complete for this run; the next listing continues from knownRev.
        finishListing(listing);
        return;
    }
    QFuture<SupportListPage> page;
    try {
        page = api_.list(knownRev_);
    } catch (...) {
        page = failedFuture<SupportListPage>(std::current_exception());
    }
    whenFinished(&context_, page, [this, listing, page] {
        if (disposed_) {
            listing->done.finish();
            return;
        }
        SupportListPage read;
        try {
            read = page.result();
        } catch (const ItsmHttpException& failure) {
            lastListProblem_ = SupportProblem::of(failure);
            log(QStringLiteral("Support: list not read (%1: %2)").arg(itsmHttpFailureName(failure.kind()), failure.message()));
            _armPoll();
            _notify();
            listing->done.finish();
            return;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            _armPoll();
            _notify();
            listing->done.setException(error);
            listing->done.finish();
            return;
        }
        if (read.badIds > 0) {
            warn_(QStringLiteral("Support: list page %1: %2 ticket(s) dropped for an unusable id").arg(listing->pages + 1).arg(read.badIds));
        }
        if (read.skipped > read.badIds) log(QStringLiteral("Support: %1 unusable ticket(s) skipped").arg(read.skipped - read.badIds));
        if (read.reset) resetListed_.emplace();
        for (const SupportTicket& ticket : read.tickets) {
            if (resetListed_ && !ticket.id.isEmpty()) resetListed_->insert(ticket.id);
            _upsert(ticket);
        }
        knownRev_ = read.supportRev;
        ++listing->pages;
        if (read.hasMore) {
            nextPage(listing);
            return;
        }
        // The listing reached its end: a reset seen on the way now says which tickets are gone.
        if (resetListed_) {
            const std::set<QString> listed = std::move(*resetListed_);
            resetListed_.reset();
            pruneTo(listed);
        }
        finishListing(listing);
    });
}

void SupportCenter::finishListing(const std::shared_ptr<Listing>& listing) {
    listRead_ = true;
    lastListProblem_.reset();
    if (primed_) {
        _raiseNotices();
    } else {
        for (const SupportTicket& ticket : tickets_) {
            seen_[ticket.id] = ticket.messageCount;
            noticed_[ticket.id] = ticket.messageCount;
        }
        primed_ = true;
    }
    _save();
    _armPoll();
    _notify();
    listing->done.finish();
}

void SupportCenter::pruneTo(const std::set<QString>& listed) {
    std::erase_if(tickets_, [&](const SupportTicket& ticket) { return !listed.contains(ticket.id); });
    std::erase_if(seen_, [&](const auto& entry) { return !listed.contains(entry.first); });
    std::erase_if(noticed_, [&](const auto& entry) { return !listed.contains(entry.first); });
    rebuildIndex();
}

void SupportCenter::rebuildIndex() {
    index_.clear();
    for (std::size_t i = 0; i < tickets_.size(); ++i) index_.insert(tickets_[i].id, i);
}

void SupportCenter::_upsert(const SupportTicket& ticket, bool own) {
    const auto at = index_.constFind(ticket.id);
    std::optional<std::int64_t> lastId;
    if (at != index_.cend()) {
        const SupportTicket& old = tickets_[*at];
        if (old.rev > ticket.rev) return;
        lastId = old.latest() != nullptr ? old.latest()->id : 0;
        tickets_[*at] = ticket;
    } else {
        index_.insert(ticket.id, tickets_.size());
        tickets_.push_back(ticket);
    }
    const std::int64_t count = ticket.messageCount;
    if (own && !lastId) {
        seen_[ticket.id] = count;
        noticed_[ticket.id] = count;
        return;
    }
    if (!primed_) return;
    const std::int64_t after = lastId.value_or(0);
    const auto mine = std::count_if(ticket.messages.begin(), ticket.messages.end(),
                                    [after](const SupportMessage& message) { return message.id > after && message.isMine(); });
    if (mine == 0) return;
    seen_[ticket.id] = std::clamp<std::int64_t>(seen(ticket.id) + mine, 0, count);
    noticed_[ticket.id] = std::clamp<std::int64_t>(noticed(ticket.id) + mine, 0, count);
}

void SupportCenter::_raiseNotices() {
    // One listing may bring news on many tickets at once: beyond a few, one notice tells them all.
    constexpr std::size_t kSeparateNotices = 3;
    std::vector<SupportNotice> raised;
    for (const SupportTicket& ticket : tickets_) {
        const std::int64_t count = ticket.messageCount;
        if (noticed(ticket.id) >= count) continue;
        if (seen(ticket.id) >= count) continue;
        if (isOnScreen_ && isOnScreen_(ticket.id)) {
            seen_[ticket.id] = count;
            noticed_[ticket.id] = count;
            continue;
        }
        noticed_[ticket.id] = count;
        const SupportMessage* latest = ticket.latest();
        if (latest == nullptr || !latest->isMine()) raised.push_back(SupportNotice::of(ticket));
    }
    if (!onNotice_) return;
    if (raised.size() <= kSeparateNotices) {
        for (const SupportNotice& notice : raised) onNotice_(notice);
        return;
    }
    onNotice_(SupportNotice{QString(), QString(), QStringLiteral("IT updated %1 of your requests").arg(raised.size()),
                            QStringLiteral("Open My requests to see what changed.")});
}

void SupportCenter::markSeen(const QString& ticketId) {
    if (disposed_) return;
    const SupportTicket* listed = ticket(ticketId);
    if (listed == nullptr) return;
    const std::int64_t count = listed->messageCount;
    const bool changed = seen(ticketId) != count;
    seen_[ticketId] = count;
    if (noticed(ticketId) < count) noticed_[ticketId] = count;
    if (changed) {
        _save();
        _notify();
    }
}

bool SupportCenter::isUnread(const SupportTicket& ticket) const { return seen(ticket.id) < ticket.messageCount; }

int SupportCenter::unread() const {
    return static_cast<int>(std::count_if(tickets_.begin(), tickets_.end(), [this](const SupportTicket& ticket) { return isUnread(ticket); }));
}

// --- the outside signals -----------------------------------------------------------------------

void SupportCenter::noteFeed(const std::optional<QString>& account, std::optional<std::int64_t> supportRev) {
    if (disposed_) return;
    if (account && account != account_) {
        _noteAccount(*account);
        pollSoon_ = true;
    }
    feedRev_ = supportRev;
    if (!supportRev) {
        const bool now = pollSoon_ && !listRead_;
        if (now) pollSoon_ = false;
        _armPoll(now);
    } else {
        _armPoll();
        const std::int64_t rev = *supportRev;
        if (!listRead_ || knownRev_ < rev || (rev < knownRev_ && rev >= 0)) refresh();
    }
    noteContact();
}

void SupportCenter::_armPoll(bool now) {
    if (disposed_ || !allowed_ || feedRev_) {
        cancelTimer(pollTimer_);
        return;
    }
    if (now) cancelTimer(pollTimer_);
    if (pollTimer_) return;
    std::chrono::milliseconds delay(0);
    if (!now) {
        delay = lastListProblem_ && lastListProblem_->kind == SupportProblemKind::notEnabled
                    ? std::chrono::milliseconds(ItsmConfig::supportHoldAfterRefusal())
                    : std::chrono::milliseconds(ItsmConfig::supportPoll());
    }
    pollTimer_ = arm(delay, [this] {
        pollTimer_.reset();
        refresh();
    });
}

void SupportCenter::noteAllowed(bool allowed) {
    if (disposed_ || allowed == allowed_) return;
    allowed_ = allowed;
    log(QStringLiteral("Support: support requests turned ") + (allowed ? QStringLiteral("on") : QStringLiteral("off")));
    if (allowed) {
        refresh();
        noteContact();
    } else {
        cancelTimer(drainTimer_);
        cancelTimer(pollTimer_);
        cancelTimer(uploadRetryTimer_);
        _cancelUpload();
    }
    _notify();
}

void SupportCenter::noteContact() {
    if (disposed_ || !allowed_) return;
    const bool requestDue = std::any_of(queue_.begin(), queue_.end(), [this](const auto& request) { return _due(*request); });
    const bool replyDue = std::any_of(replies_.begin(), replies_.end(), [this](const auto& reply) { return _replyDue(*reply); });
    if (requestDue || replyDue) _kick(std::chrono::milliseconds(0));
    if (_uploadWaiting()) {
        cancelTimer(uploadRetryTimer_);
        _pumpUploads();
    }
}
