#include "app/shell/app/shell_toasts.h"

#include "app/config/itsm_config.h"
#include "app/itsm/step_chain.h"
#include "app/shell/model/safe_text.h"

namespace {

constexpr qsizetype kTextToastUnits = 200;

}  // namespace

ShellToaster::ShellToaster(Clock clock, ShellToastPort& port)
    : clock_(std::move(clock)), port_(port), policy_(SecurityToastPolicy::fromSettings()) {}

QString ShellToaster::textTag(const QString& text) { return QStringLiteral("service-") + _fnv(text); }

bool ShellToaster::_repeat(const QString& body) {
    const std::chrono::milliseconds now = clock_();
    const std::chrono::milliseconds window = ItsmConfig::shellToastRepeatWindow();
    for (auto it = shown_.begin(); it != shown_.end();) {
        it = now - it.value() >= window ? shown_.erase(it) : std::next(it);
    }
    const bool repeated = shown_.contains(body);
    shown_.insert(body, now);
    return repeated;
}

ShellToast ShellToaster::moreNotices(qint64 count) {
    const QString body = count == 1 ? QStringLiteral("1 more notice is in the inbox.")
                                    : QStringLiteral("%1 more notices are in the inbox.").arg(count);
    return ShellToast{QStringLiteral("service-more"), kSystemToastGroup, QStringLiteral("Varn"), QStringLiteral("Varn"), body,
                      QStringLiteral("action=inbox"), false};
}

namespace {

// `promise` settles as `future` does.
void settleFrom(QObject* context, const QFuture<ShellToastShown>& future, const std::shared_ptr<QPromise<ShellToastShown>>& promise) {
    whenFinished(context, future, [future, promise] {
        try {
            promise->addResult(QFuture<ShellToastShown>(future).result());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
}

std::shared_ptr<QPromise<ShellToastShown>> startedPromise() {
    auto promise = std::make_shared<QPromise<ShellToastShown>>();
    promise->start();
    return promise;
}

void settleWith(QPromise<ShellToastShown>& promise, const ShellToastShown& shown) {
    promise.addResult(shown);
    promise.finish();
}

}  // namespace

void ShellToaster::pruneOnScreen(std::chrono::milliseconds now) {
    const auto lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::_s(ItsmKey::shellToastAutoHideS));
    while (!textOnScreen_.empty() && now - textOnScreen_.front() >= lifetime) textOnScreen_.pop_front();
    // The "more notices" toast has left: a later flood counts from one again.
    if (folded_ > 0 && folded_ == foldedShown_ && now - foldedAt_ >= lifetime) folded_ = foldedShown_ = 0;
}

QFuture<ShellToastShown> ShellToaster::showTextNow(const ShellToast& toast, ShellToastShown shown) {
    return port_.show(toast).then([shown](bool) { return shown; });
}

QFuture<ShellToastShown> ShellToaster::showText(const QString& text) {
    const QString body = SafeText::cut(SafeText::xmlChars(text.trimmed()), kTextToastUnits);
    const QString tag = textTag(body);
    const bool replaced = _repeat(body);
    const ShellToast toast{tag, kSystemToastGroup, QStringLiteral("Varn"), QStringLiteral("Varn"), body,
                           QStringLiteral("action=inbox"), false};
    const ShellToastShown shown{tag, kSystemToastGroup, false, replaced};
    const std::chrono::milliseconds now = clock_();
    pruneOnScreen(now);
    if (waiting_.empty() && textOnScreen_.size() < kMaxTextOnScreen) {
        textOnScreen_.push_back(now);
        return showTextNow(toast, shown);
    }
    auto done = startedPromise();
    waiting_.push_back(Waiting{toast, shown, done});
    if (waiting_.size() > kMaxTextWaiting) {
        Waiting oldest = std::move(waiting_.front());
        waiting_.pop_front();
        fold(std::move(oldest));
    }
    endOfTurn();
    return done->future();
}

void ShellToaster::fold(Waiting waiting) {
    ++folded_;
    ShellToastShown shown = waiting.shown;
    shown.folded = true;
    settleWith(*waiting.done, shown);
}

void ShellToaster::noteSecurity(const InboxItem& item) {
    // Only events within the merge window before the newest one can count for a digest.
    const QDateTime from = item.time.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(policy_.window).count());
    qsizetype stale = 0;
    while (stale < seenSecurity_.size() && seenSecurity_[stale].time < from) ++stale;
    stale = std::max(stale, seenSecurity_.size() + 1 - kMaxSeenSecurity);
    if (stale > 0) seenSecurity_.remove(0, stale);
    seenSecurity_.append(item);
}

QFuture<ShellToastShown> ShellToaster::showSecurity(const InboxItem& item, const QList<InboxItem>& recent) {
    noteSecurity(item);
    if (!securityThisTurn_) {
        securityThisTurn_ = true;
        endOfTurn();
        return showSecurityNow(item, recent);
    }
    // Later events of this turn: one toast for the newest at the end of the turn, folded against
    // all of them.
    if (pendingSecurity_) {
        const SecurityToastContent single = policy_.single(pendingSecurity_->item);
        settleWith(*pendingSecurity_->done, ShellToastShown{single.tag(), kSecurityToastGroup, false, false, true});
    }
    auto done = startedPromise();
    pendingSecurity_ = PendingSecurity{item, recent, done};
    endOfTurn();
    return done->future();
}

QFuture<ShellToastShown> ShellToaster::showSecurityNow(const InboxItem& item, const QList<InboxItem>& recent) {
    // The inbox of the last rebuild misses the events of this turn: the ones seen here count too
    // (the digest counts an id once).
    const SecurityToastContent content = policy_.contentFor(item, recent + seenSecurity_);
    const ShellToast toast{content.tag(), kSecurityToastGroup, content.header, content.title, content.body,
                           content.launchArgument(), content.critical};
    const ShellToastShown shown{toast.tag, kSecurityToastGroup, content.count >= 2, false};
    ShellToastPort& port = port_;
    const auto showIt = [&port, toast, shown] {
        return port.show(toast).then([shown](bool) { return shown; });
    };
    if (content.count <= 1) return showIt();
    // The digest replaces every single event toast: it goes up only after they are gone.
    return port_.removeGroup(kSecurityToastGroup).then([showIt](bool) { return showIt(); }).unwrap();
}

void ShellToaster::endOfTurn() {
    if (flushQueued_) return;
    flushQueued_ = true;
    QMetaObject::invokeMethod(&context_, [this] { flush(); }, Qt::QueuedConnection);
}

void ShellToaster::flush() {
    flushQueued_ = false;
    securityThisTurn_ = false;
    const std::chrono::milliseconds now = clock_();
    pruneOnScreen(now);
    std::deque<Waiting> going;
    going.swap(waiting_);
    for (Waiting& waiting : going) {
        textOnScreen_.push_back(now);
        settleFrom(&context_, guardedCall([&] { return showTextNow(waiting.toast, waiting.shown); }), waiting.done);
    }
    // The host keeps the newest on screen; older ones give way.
    while (textOnScreen_.size() > kMaxTextOnScreen) textOnScreen_.pop_front();
    if (folded_ > foldedShown_) {
        foldedShown_ = folded_;
        foldedAt_ = now;
        // Last, so it sits beside the newest notices.
        guardedCall([&] { return port_.show(moreNotices(folded_)); });
    }
    if (pendingSecurity_) {
        PendingSecurity pending = std::move(*pendingSecurity_);
        pendingSecurity_.reset();
        settleFrom(&context_, guardedCall([&] { return showSecurityNow(pending.item, pending.recent); }), pending.done);
    }
}
