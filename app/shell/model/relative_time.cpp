/*
 * Words a past time relative to now: counted units within a day, then calendar words in the
 * format's local time.
 */
#include "app/shell/model/relative_time.h"

#include <QTimeZone>

namespace ItsmTimeFormatDays {

// Compares calendar dates, not elapsed hours. The step back is made from midnight UTC, where a day
// is always 86400 s, so daylight saving changes cannot skip or repeat a date.
bool isYesterday(const ItsmTimeFormat& format, const QDateTime& then, const QDateTime& now) {
    const QDate today = format.local(now).date();
    const QDate yesterday = QDateTime(today, QTime(0, 0), QTimeZone::utc()).addSecs(-86400).date();
    return format.local(then).date() == yesterday;
}

QString dayPhrase(const ItsmTimeFormat& format, const QDateTime& then, const QDateTime& now) {
    if (format._sameDay(then, now)) return QStringLiteral("today");
    if (isYesterday(format, then, now)) return QStringLiteral("yesterday");
    return QStringLiteral("on ") + format.dayMonth(then);
}

QString weekdayDayMonth(const ItsmTimeFormat& format, const QDateTime& time) {
    return format.weekday(time) + u' ' + format.dayMonth(time);
}

}  // namespace ItsmTimeFormatDays

namespace RelativeTime {

QString ago(const QDateTime& then, const QDateTime& now, const std::optional<ItsmTimeFormat>& format) {
    // A time in the future counts as zero seconds and reads "just now".
    const qint64 seconds = now.msecsTo(then) > 0 ? 0 : then.msecsTo(now) / 1000;
    if (seconds < 5) return QStringLiteral("just now");
    if (seconds < 60) return QStringLiteral("%1 s ago").arg(seconds);
    if (seconds < 3600) return QStringLiteral("%1 min ago").arg(seconds / 60);
    // Elapsed time outranks the calendar: 23:00 seen at 01:00 is "2 h ago", not "yesterday".
    if (seconds < 86400) return QStringLiteral("%1 h ago").arg(seconds / 3600);
    const ItsmTimeFormat shown = format.value_or(ItsmTimeFormat::system());
    if (ItsmTimeFormatDays::isYesterday(shown, then, now)) return QStringLiteral("yesterday");
    return QStringLiteral("on ") + shown.dayMonth(then);
}

}  // namespace RelativeTime
