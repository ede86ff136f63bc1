#pragma once
// The shell's short phrases for when something happened: "just now", "5 min ago",
// "yesterday", "on 3 Mar", and the day operations they rest on.

#include <QDateTime>
#include <QString>

#include <optional>

#include "app/itsm/ui/foundation/time_format.h"

namespace ItsmTimeFormatDays {

// Whether `then` falls on the calendar day before `now`'s in the format's zone. The day before
// is counted from a UTC midnight, so no daylight-saving shift moves it.
bool isYesterday(const ItsmTimeFormat& format, const QDateTime& then, const QDateTime& now);
// "today", "yesterday" or "on <day> <month>".
QString dayPhrase(const ItsmTimeFormat& format, const QDateTime& then, const QDateTime& now);
// "Mon 3 Mar".
QString weekdayDayMonth(const ItsmTimeFormat& format, const QDateTime& time);

}  // namespace ItsmTimeFormatDays

namespace RelativeTime {

// "just now" under 5 seconds (also for a time in the future), "<n> s ago" under a minute,
// "<n> min ago" under an hour, "<n> h ago" under a day, "yesterday" when `then` falls on the
// calendar day before `now`, else "on <day> <month>"; in the system format unless one is given.
QString ago(const QDateTime& then, const QDateTime& now, const std::optional<ItsmTimeFormat>& format = std::nullopt);

}  // namespace RelativeTime
