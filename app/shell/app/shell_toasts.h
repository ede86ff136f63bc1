#pragma once
// The shell's toasts: a system notice of the agent as a text toast (a repeat within the window
// is shown again under the same tag, which replaces the toast on screen), and a security event
// as a single toast or, once a burst reaches the threshold, one digest that replaces the single
// ones.

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>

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

    ShellToaster(Clock clock, ShellToastPort& port);

    QFuture<ShellToastShown> showText(const QString& text);
    // `recent`: the items of the current inbox (may be empty).
    QFuture<ShellToastShown> showSecurity(const InboxItem& item, const QList<InboxItem>& recent);

    // "service-" + the hash of the text.
    static QString textTag(const QString& text);
    static QString _fnv(const QString& text) { return toastHash(text); }
    // Whether `body` was shown within the repeat window; notes it as shown now.
    bool _repeat(const QString& body);

    const SecurityToastPolicy& policy() const { return policy_; }

private:
    Clock clock_;
    ShellToastPort& port_;
    SecurityToastPolicy policy_;
    QHash<QString, std::chrono::milliseconds> shown_;
};
