#pragma once
// The shell's short phrases for how long ago something happened.

#include <QDateTime>
#include <QString>

#include "app/pending_subsystems.h"

namespace RelativeTime {

// "just now" under 5 seconds (also for a time in the future), "<n> s ago" under a minute,
// "<n> min ago" under an hour, "<n> h ago" under a day, "yesterday" when `then` falls on the
// calendar day before `now` in the format's zone, else "on <day> <month>".
QString ago(const QDateTime& then, const QDateTime& now, const ItsmTimeFormat::Format& format = {});

// Whether `then` falls on the calendar day before that of `now`, in the format's zone. Counted
// on UTC midnights, so daylight-saving changes never shift it.
bool isYesterday(const QDateTime& then, const QDateTime& now, const ItsmTimeFormat::Format& format = {});

}  // namespace RelativeTime
