#pragma once
// The app's time words: clock times, day labels, how long until something. A format holds the
// zone offset it was made with, so the words stay the same when the host changes zone later
// (a day label can then be an hour off across a daylight-saving change until a new format is
// made). `ItsmClock` gives a tree of objects one "now" and one format.

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class ItsmTimeFormat {
public:
    // UTC with the 12-hour clock.
    ItsmTimeFormat() = default;
    explicit ItsmTimeFormat(std::chrono::seconds offset, bool use24Hour = false) : offset_(offset), use24Hour_(use24Hour) {}

    // The host zone's offset at the tick source's present instant.
    static ItsmTimeFormat system(bool use24Hour = false);

    std::chrono::seconds offset() const { return offset_; }
    bool use24Hour() const { return use24Hour_; }

    // A UTC time whose fields are `time`'s wall-clock fields in this format's zone.
    QDateTime local(const QDateTime& time) const;
    // "09:05" in 24-hour form, else "9:05 AM" (0 and 12 read 12).
    QString clock(const QDateTime& time) const;
    QString dayMonth(const QDateTime& time) const;  // "5 Mar"
    QString weekday(const QDateTime& time) const;   // "Mon" to "Sun"
    bool _sameDay(const QDateTime& a, const QDateTime& b) const;
    // Calendar days from a's local date to b's (negative when b's is earlier).
    qint64 _dayDiff(const QDateTime& a, const QDateTime& b) const;

    // A past instant: the clock on the same day (or in the future), the weekday and clock 1 to 6
    // days back, else the day and month.
    QString sentTime(const QDateTime& time, const QDateTime& now) const;
    // How long until `time`: "now", "in 5 minutes", "in 2 hours", "tomorrow", "in 3 days".
    QString relative(const QDateTime& time, const QDateTime& now) const;
    // 09:00 local time on the day after `now`'s.
    QDateTime tomorrowMorning(const QDateTime& now) const;
    // A future instant: the clock, "Tomorrow <clock>", "<weekday> <clock>" or "<day month> <clock>".
    QString laterTime(const QDateTime& time, const QDateTime& now) const;

    bool operator==(const ItsmTimeFormat&) const = default;

private:
    QDate localDate(const QDateTime& time) const { return local(time).date(); }

    std::chrono::seconds offset_{0};
    bool use24Hour_ = false;
};

// The present time and format that a tree of objects shares.
struct ItsmClock {
    QDateTime now;
    ItsmTimeFormat format;

    // Whether dependants must rebuild going from `before` to this clock.
    bool changedFrom(const ItsmClock& before) const { return now != before.now || !(format == before.format); }
    bool operator==(const ItsmClock&) const = default;

    // Gives `object` and what lies below it this clock, and tells them (`changeEventType`).
    static void place(QObject* object, const ItsmClock& clock);
    // Tells `object` and what lies below it that the clock they read may have changed (an object
    // built before it had a parent read the fallback clock until it was placed).
    static void announce(QObject* object);
    // Sent to an object and its descendants when a clock is placed on it.
    static int changeEventType();
    // The clock of the nearest object from `object` up its parents that holds one; else a fresh
    // one: the tick source's now and the system format with the host's 24-hour setting.
    static ItsmClock of(const QObject* object);

    // The host's "always use the 24-hour clock" setting; nothing when the host does not say.
    using Host24Hour = std::function<std::optional<bool>()>;
    static void setHost24Hour(Host24Hour source);
};

Q_DECLARE_METATYPE(ItsmClock)
