#pragma once
// Whether an agent notice is news: only news becomes an inbox row (and, for a pop-up, a toast).
// A text told before is a repeat; a policy-update notice is news only when the protection
// policy's fingerprint moved, with re-checks when the policy arrives after its notice and a blind
// period of spaced re-checks while the fingerprint cannot be read. Every decision and re-check is
// one step of a serial chain, in arrival order, so the told list and the stored fingerprint are
// read and written by one step at a time.

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/itsm/data/device_removal.h"
#include "app/itsm/step_chain.h"
#include "app/process/one_shot_timer.h"
#include "app/shell/app/shell_notices.h"
#include "app/shell/app/shell_toasts.h"
#include "app/shell/data/protection_words.h"
#include "app/shell/model/inbox.h"
#include "app/shell/model/object_map.h"

// The text of a pop-up's own row, or empty: for "ztna_feature", "Secure access was turned on for
// this device." when the text turns the switch to "1" from anything else; for every other command,
// the message's text.
QString shellPopupText(const QString& command, const QString& text, const std::optional<QString>& previousSwitch);

// A row the shell adds itself (a pop-up's text, secure access turned on, a sign-in error).
struct ShellOwnRow {
    QString text;
    bool judged = false;  // passes the notice rules before it is listed
    QDateTime at;
};

// The own row of a sign-in error, once per failure streak: none for an empty text, or when the
// error's key is the one listed last (stored in `memory`, which this updates).
std::optional<QString> shellLoginErrorRow(ShellNoticeMemory& memory, const QString& error);

// One message's decision.
struct ShellNotice {
    InboxItem item;
    std::optional<bool> verdict;  // none while undecided; true: news; false: a repeat
    bool popup = false;           // a toast is due when it turns out to be news
    // The item's body, or its title without one.
    QString text() const { return item.body.value_or(item.title); }
};

class ShellNoticeJudge {
public:
    // The protection policy's fingerprint; an empty text counts as unreadable.
    using FingerprintSource = std::function<QFuture<QString>()>;

    struct Hooks {
        std::function<ShellNoticeMemory&()> memory;
        FingerprintSource fingerprint;  // none before the surfaces plug-in starts
        std::function<void(const QString& text)> toastText;
        std::function<void()> changed;  // schedule a rebuild
        std::function<void(const QString& line)> log;
        std::function<QDateTime()> now;
    };

    explicit ShellNoticeJudge(Hooks hooks);

    // The notice of `object` (made and queued for a decision on the first call); `popup` marks
    // it as one whose news is also toasted.
    std::shared_ptr<ShellNotice> judge(const std::shared_ptr<const void>& object, const InboxItem& item, bool popup = false);
    // The notice of `object`, when it has one.
    std::shared_ptr<ShellNotice> noticeOf(const std::shared_ptr<const void>& object);

    void setFingerprintSource(FingerprintSource source) { hooks_.fingerprint = std::move(source); }
    int blindRechecks() const { return blindRechecks_; }
    bool blindArmed() const { return blindTimer_.pending(); }
    bool recheckArmed() const { return recheckTimer_.pending(); }
    bool idle() const { return chain_.idle(); }

private:
    QFuture<void> decide(const std::shared_ptr<ShellNotice>& notice);
    void settle(ShellNotice& notice, bool news);
    QFuture<std::optional<QString>> probe();
    void armRecheck(const std::shared_ptr<ShellNotice>& notice);
    bool blindVerdict(const std::shared_ptr<ShellNotice>& notice);
    void armBlind();
    QFuture<void> blindStep();
    bool blindNews();
    void endBlind();
    std::chrono::seconds recheckEvery() const;
    void failed(const QString& context, const std::exception_ptr& error) const;

    Hooks hooks_;
    QObject context_;
    StepChain chain_;
    ObjectMap<std::shared_ptr<ShellNotice>> notices_;
    OneShotTimer recheckTimer_;
    OneShotTimer blindTimer_;
    std::weak_ptr<ShellNotice> blindNotice_;
    int blindRechecks_ = 0;
};

// The shell's three toasts: a security event (folded with recent ones), a notice's text, and a
// link that could not be opened. Nothing is toasted while the device is removed, except the link
// problem. A failure is reported, never thrown.
class ShellPopupToasts {
public:
    ShellPopupToasts(ShellToaster& toaster, const DeviceRemoval& removal, std::function<void(const QString&)> log = {})
        : toaster_(toaster), removal_(removal), log_(std::move(log)) {}

    // `recent`: the items of the current inbox; `summary`: the current policy summary, if any.
    void security(const InboxItem& item, const QList<InboxItem>& recent, const ProtectionSummary* summary);
    void text(const QString& text);
    void openProblem(const QString& text);

private:
    template <class T>
    void reportIfFailed(const QFuture<T>& shown, const QString& context);

    ShellToaster& toaster_;
    const DeviceRemoval& removal_;
    std::function<void(const QString&)> log_;
    QObject context_;
};
