#include "app/itsm/ui/foundation/time_format.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <QTimeZone>
#include <QVariant>

#include "app/process/tick_source.h"

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr char kClockProperty[] = "_itsmClock";

QDateTime tickNow() {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(tickSource().now().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(since.count(), QTimeZone::utc());
}

ItsmClock::Host24Hour& host24Hour() {
    static ItsmClock::Host24Hour source;
    return source;
}

}  // namespace

ItsmTimeFormat ItsmTimeFormat::system(bool use24Hour) {
    const int offset = QTimeZone::systemTimeZone().offsetFromUtc(tickNow());
    return ItsmTimeFormat(std::chrono::seconds(offset), use24Hour);
}

QDateTime ItsmTimeFormat::local(const QDateTime& time) const {
    return time.toUTC().addSecs(offset_.count());
}

QString ItsmTimeFormat::clock(const QDateTime& time) const {
    const QTime shown = local(time).time();
    if (use24Hour_) {
        return QStringLiteral("%1:%2").arg(shown.hour(), 2, 10, QLatin1Char('0')).arg(shown.minute(), 2, 10, QLatin1Char('0'));
    }
    const int hour = shown.hour() % 12 == 0 ? 12 : shown.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour)
        .arg(shown.minute(), 2, 10, QLatin1Char('0'))
        .arg(shown.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString ItsmTimeFormat::dayMonth(const QDateTime& time) const {
    const QDate date = localDate(time);
    return QStringLiteral("%1 %2").arg(date.day()).arg(QLatin1String(kMonths[date.month() - 1]));
}

QString ItsmTimeFormat::weekday(const QDateTime& time) const { return QLatin1String(kWeekdays[localDate(time).dayOfWeek() - 1]); }

bool ItsmTimeFormat::_sameDay(const QDateTime& a, const QDateTime& b) const { return localDate(a) == localDate(b); }

qint64 ItsmTimeFormat::_dayDiff(const QDateTime& a, const QDateTime& b) const { return localDate(a).daysTo(localDate(b)); }

QString ItsmTimeFormat::sentTime(const QDateTime& time, const QDateTime& now) const {
    if (_sameDay(time, now) || time > now) return clock(time);
    const qint64 daysBack = _dayDiff(time, now);
    if (daysBack >= 1 && daysBack <= 6) return weekday(time) + u' ' + clock(time);
    return dayMonth(time);
}

QString ItsmTimeFormat::relative(const QDateTime& time, const QDateTime& now) const {
    const qint64 seconds = now.msecsTo(time) / 1000;  // towards zero
    if (seconds <= 30) return QStringLiteral("now");
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes <= 59) return QStringLiteral("in %1 %2").arg(minutes).arg(minutes == 1 ? "minute" : "minutes");
    const qint64 hours = minutes / 60;
    if (hours <= 23) return QStringLiteral("in %1 %2").arg(hours).arg(hours == 1 ? "hour" : "hours");
    const qint64 days = _dayDiff(now, time);
    if (days > 1) return QStringLiteral("in %1 days").arg(days);
    return QStringLiteral("tomorrow");
}

QDateTime ItsmTimeFormat::tomorrowMorning(const QDateTime& now) const {
    const QDateTime wallClock(localDate(now).addDays(1), QTime(9, 0), QTimeZone::utc());
    return wallClock.addSecs(-offset_.count());
}

QString ItsmTimeFormat::laterTime(const QDateTime& time, const QDateTime& now) const {
    const qint64 days = _dayDiff(now, time);
    if (days < 1) return clock(time);
    if (days == 1) return QStringLiteral("Tomorrow ") + clock(time);
    if (days <= 6) return weekday(time) + u' ' + clock(time);
    return dayMonth(time) + u' ' + clock(time);
}

void ItsmClock::place(QObject* object, const ItsmClock& clock) {
    if (object == nullptr) return;
    object->setProperty(kClockProperty, QVariant::fromValue(clock));
    announce(object);
}

void ItsmClock::announce(QObject* object) {
    if (object == nullptr) return;
    // Dependants rebuild from the published clock; the list is taken first because a rebuild
    // may replace children.
    QList<QPointer<QObject>> targets{QPointer<QObject>(object)};
    for (QObject* child : object->findChildren<QObject*>()) targets.push_back(child);
    for (const QPointer<QObject>& target : targets) {
        if (target == nullptr) continue;
        QEvent changed(static_cast<QEvent::Type>(changeEventType()));
        QCoreApplication::sendEvent(target, &changed);
    }
}

int ItsmClock::changeEventType() {
    static const int type = QEvent::registerEventType();
    return type;
}

ItsmClock ItsmClock::of(const QObject* object) {
    for (const QObject* at = object; at != nullptr; at = at->parent()) {
        const QVariant held = at->property(kClockProperty);
        if (held.isValid() && held.canConvert<ItsmClock>()) return held.value<ItsmClock>();
    }
    bool use24Hour = false;
    try {
        if (const auto& source = host24Hour()) use24Hour = source().value_or(false);
    } catch (...) {
        use24Hour = false;  // a host that cannot tell counts as not saying
    }
    return ItsmClock{tickNow(), ItsmTimeFormat::system(use24Hour)};
}

void ItsmClock::setHost24Hour(Host24Hour source) { host24Hour() = std::move(source); }
