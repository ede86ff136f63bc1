#pragma once
// The launch arguments a toast click carries into the shell: which inbox filter to show, which
// item to open and since when.

#include <QDateTime>
#include <QString>

#include <optional>

#include "app/shell/model/inbox.h"

struct ShellLaunch {
    InboxFilter filter = InboxFilter::all;
    std::optional<QString> openId;
    std::optional<QDateTime> since;  // UTC
    bool operator==(const ShellLaunch&) const = default;
};
