#include "app/shell/model/relative_time.h"

#include <QTimeZone>

namespace RelativeTime {

bool isYesterday(const QDateTime& then, const QDateTime& now, const ItsmTimeFormat::Format& format) {
    const QDate today = ItsmTimeFormat::local(now, format).date();
    const QDate yesterday = QDateTime(today, QTime(0, 0), QTimeZone::utc()).addSecs(-86400).date();
    return ItsmTimeFormat::local(then, format).date() == yesterday;
}

QString ago(const QDateTime& then, const QDateTime& now, const ItsmTimeFormat::Format& format) {
    const qint64 seconds = then.secsTo(now);
    if (seconds < 5) return QStringLiteral("just now");
    if (seconds < 60) return QStringLiteral("%1 s ago").arg(seconds);
    if (seconds < 3600) return QStringLiteral("%1 min ago").arg(seconds / 60);
    if (seconds < 86400) return QStringLiteral("%1 h ago").arg(seconds / 3600);
    if (isYesterday(then, now, format)) return QStringLiteral("yesterday");
    return QStringLiteral("on ") + ItsmTimeFormat::dayMonth(then, format);
}

}  // namespace RelativeTime
