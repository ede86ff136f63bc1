#pragma once
// The shell's toasts: a system notice of the agent as a text toast (a repeat within the window
// is shown again under the same tag, which replaces the toast on screen), and a security event
// as a single toast or, once a burst reaches the threshold, one digest that replaces the single
// ones.
//
// A flood stays a few toasts: at most `kMaxTextOnScreen` text toasts are up at once (each counts
// for `shell.toast_auto_hide_s`); while they are, newer ones wait for the end of the event loop's
// turn, at most `kMaxTextWaiting` of them (the newest), and older waiting ones fold into one
// "more notices" toast that counts them. Every notice stays in the inbox. Security events fold
// against every security event the toaster was given within the merge window, those of the same
// turn included; within one turn only the first event goes up at once and the rest become one
// toast for the newest at the end of the turn.

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/model/inbox.h"
#include "app/shell/model/security_toast.h"

inline const QString kSystemToastGroup = QStringLiteral("varn-system");
inline const QString kSecurityToastGroup = QStringLiteral("varn-security");
inline const QString kSupportToastGroup = QStringLiteral("varn-support");

struct ShellToast {
    QString tag;
    QString group;
    QString header;
    QString title;
    QString body;
    QString launch;
    bool critical = false;
    bool operator==(const ShellToast&) const = default;
};

struct ShellToastShown {
    QString tag;
    QString group;
    bool merged = false;    // a digest of several security events
    bool replaced = false;  // the same text toast was shown within the repeat window
    bool folded = false;    // not shown alone: counted in the "more notices" toast or a later security toast
    bool operator==(const ShellToastShown&) const = default;
};

// Where the shell's toasts go: the native toasts, or a fake in tests. Each answers whether the
// native side took the call.
class ShellToastPort {
public:
    virtual ~ShellToastPort() = default;
    virtual QFuture<bool> show(const ShellToast& toast) = 0;
    virtual QFuture<bool> removeGroup(const QString& group) = 0;
};

class ShellToaster {
public:
    // Time on a monotonic stopwatch, so the repeat window holds across wall-clock changes.
    using Clock = std::function<std::chrono::milliseconds()>;

    static constexpr std::size_t kMaxTextOnScreen = 3;
    static constexpr std::size_t kMaxTextWaiting = 3;
    // Security events remembered for the digest (beyond the merge window none are kept).
    static constexpr qsizetype kMaxSeenSecurity = 2000;

    ShellToaster(Clock clock, ShellToastPort& port);

    QFuture<ShellToastShown> showText(const QString& text);
    // `recent`: the items of the current inbox (may be empty).
    QFuture<ShellToastShown> showSecurity(const InboxItem& item, const QList<InboxItem>& recent);

    // "service-" + the hash of the text.
    static QString textTag(const QString& text);
    static QString _fnv(const QString& text) { return toastHash(text); }
    // The toast that stands for `count` text toasts folded away.
    static ShellToast moreNotices(qint64 count);
    // Whether `body` was shown within the repeat window; notes it as shown now.
    bool _repeat(const QString& body);

    const SecurityToastPolicy& policy() const { return policy_; }

private:
    struct Waiting {
        ShellToast toast;
        ShellToastShown shown;
        std::shared_ptr<QPromise<ShellToastShown>> done;
    };
    struct PendingSecurity {
        InboxItem item;
        QList<InboxItem> recent;
        std::shared_ptr<QPromise<ShellToastShown>> done;
    };

    QFuture<ShellToastShown> showTextNow(const ShellToast& toast, ShellToastShown shown);
    QFuture<ShellToastShown> showSecurityNow(const InboxItem& item, const QList<InboxItem>& recent);
    void noteSecurity(const InboxItem& item);
    void pruneOnScreen(std::chrono::milliseconds now);
    void fold(Waiting waiting);
    void endOfTurn();
    void flush();

    Clock clock_;
    ShellToastPort& port_;
    SecurityToastPolicy policy_;
    QHash<QString, std::chrono::milliseconds> shown_;
    std::deque<std::chrono::milliseconds> textOnScreen_;  // when each text toast up now went up
    std::deque<Waiting> waiting_;
    qint64 folded_ = 0;       // text toasts folded since the "more notices" toast last left
    qint64 foldedShown_ = 0;  // the count it shows
    std::chrono::milliseconds foldedAt_{0};
    QList<InboxItem> seenSecurity_;  // oldest first
    bool securityThisTurn_ = false;
    std::optional<PendingSecurity> pendingSecurity_;
    bool flushQueued_ = false;
    QObject context_;
};
