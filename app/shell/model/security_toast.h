#pragma once
// What a security toast says: one event on its own, or a digest once a burst of events within a
// few minutes reaches the threshold ("3 USB devices blocked in the last 10 min."), with its
// header, its tag (a digest replaces the single toasts) and the launch text a click carries.

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include "app/shell/model/inbox.h"

// 32-bit FNV-1a over the UTF-16 code units, as 8 lower-case hexadecimal digits.
QString toastHash(const QString& text);

struct SecurityToastContent {
    QString header;
    QString title;
    QString body;
    QList<InboxItem> items;  // at most 20, newest first
    int count = 0;           // events folded in (may exceed the items kept)
    QDateTime since;         // the oldest folded event
    std::optional<SecurityEventKind> kind;  // when all have one kind
    bool critical = false;

    // "merged" for a digest; else "event-<id>", or "event-<hash of the id>" for a long id.
    QString tag() const;
    // Opens the event, or the security events since the oldest folded one.
    QString launchArgument() const;
    bool operator==(const SecurityToastContent&) const = default;
};

struct SecurityToastPolicy {
    int threshold = 3;
    std::chrono::minutes window{10};

    // From `shell.toast_merge_threshold` and `shell.toast_merge_window_min`.
    static SecurityToastPolicy fromSettings();

    SecurityToastContent contentFor(const InboxItem& item, const QList<InboxItem>& recent) const;
    SecurityToastContent single(const InboxItem& item) const;
    // "Varn · <name>", or "Varn" without a name or for "Varn" itself.
    static QString _header(const std::optional<QString>& name);
};
