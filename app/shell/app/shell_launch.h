#pragma once
// The launch arguments a toast click carries into the shell ("action=inbox&filter=security&
// since=<Unix ms>&open=<item id>"): which inbox filter to show, which item to open and since when.

#include <QDateTime>
#include <QString>

#include <optional>

#include "app/shell/model/inbox.h"

struct ShellLaunch {
    static constexpr int kMaxLength = 4096;
    // Instants beyond this many milliseconds from the epoch are not times.
    static constexpr qint64 kMaxSinceMs = 8'640'000'000'000'000;

    InboxFilter filter = InboxFilter::all;
    std::optional<QString> openId;
    std::optional<QDateTime> since;  // UTC

    // The launch of a toast's text: trimmed, at most 4,096 characters, a query string whose
    // "action" is "inbox"; nothing otherwise. Values are case-sensitive; a "since" that is not a
    // whole number of milliseconds within range, and an empty "open", are left out.
    static std::optional<ShellLaunch> parse(const QString& text);

    // "ShellLaunch(InboxFilter.security, evt-7, 2026-12-17T19:00:00.000Z)"; "null" for a part left out.
    QString toString() const;
    bool operator==(const ShellLaunch&) const = default;
};
