/*
 * Pins the texts the time format produces for clocks, dates, sent times, relative times and later
 * times, and how a clock is found for an object. Most tests are tables of UTC instants with a
 * fixed offset and the expected text, so they don't depend on the host's zone. The tests of the
 * host's own offset and of a fresh clock set a manual tick source first, because both take the
 * current time from it. The host's 24-hour setting is process-wide and has to be cleared again
 * after use.
 */
#include "app/itsm/ui/foundation/time_format.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using namespace std::chrono_literals;

QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// Both offsets move the date near midnight, one forwards and one backwards. The half hour in the
// first also catches arithmetic done in whole hours.
const ItsmTimeFormat kIndia(5h + 30min);
const ItsmTimeFormat kBrazil(-3h);
const ItsmTimeFormat kUtc(0s);

// Keeps the offset and swaps only the hour style, so one table row can check both texts.
ItsmTimeFormat with24(const ItsmTimeFormat& format, bool use24Hour) { return ItsmTimeFormat(format.offset(), use24Hour); }

TEST(ItsmTimeFormat, ClockInBothStylesAndFixedOffsets) {
    struct Row {
        QDateTime time;
        ItsmTimeFormat format;
        const char* twelve;
        const char* twentyFour;
    };
    // Midnight and noon are the edge cases of the 12-hour style: hour 0 and hour 12 both print as
    // 12. With an offset, 18:37 UTC plus 5:30 is 00:07 on the next day, and 02:00 UTC less 3 hours
    // is 23:00 on the day before.
    const Row rows[] = {
        {utc(2026, 3, 12, 0, 7), kUtc, "12:07 AM", "00:07"},
        {utc(2026, 3, 12, 12, 7), kUtc, "12:07 PM", "12:07"},
        {utc(2026, 3, 12, 13, 7), kUtc, "1:07 PM", "13:07"},
        {utc(2026, 3, 12, 9, 5), kUtc, "9:05 AM", "09:05"},
        {utc(2026, 3, 12, 23, 59), kUtc, "11:59 PM", "23:59"},
        {utc(2026, 3, 11, 18, 37), kIndia, "12:07 AM", "00:07"},
        {utc(2026, 3, 12, 6, 30), kIndia, "12:00 PM", "12:00"},
        {utc(2026, 3, 12, 2, 0), kBrazil, "11:00 PM", "23:00"},
        {utc(2026, 3, 12, 3, 0), kBrazil, "12:00 AM", "00:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time.toString(Qt::ISODate).toStdString() + " " + std::to_string(row.format.offset().count()));
        EXPECT_EQ(with24(row.format, false).clock(row.time), row.twelve);
        EXPECT_EQ(with24(row.format, true).clock(row.time), row.twentyFour);
    }
}

TEST(ItsmTimeFormat, DayLabelsFollowTheLocalDateAcrossMonthAndYearEnds) {
    struct Row {
        QDateTime time;
        ItsmTimeFormat format;
        const char* dayMonth;
        const char* weekday;
    };
    // The label comes from the shifted date, not the UTC one. 31 Dec 22:00 UTC plus 5:30 is 03:30
    // on 1 Jan, and 1 Mar 01:00 UTC less 3 hours is 22:00 on the last day of February, the 28th in
    // 2026 and the 29th in 2024.
    const Row rows[] = {
        {utc(2026, 12, 31, 22, 0), kUtc, "31 Dec", "Thu"},
        {utc(2026, 12, 31, 22, 0), kIndia, "1 Jan", "Fri"},
        {utc(2026, 3, 1, 1, 0), kBrazil, "28 Feb", "Sat"},
        {utc(2024, 3, 1, 1, 0), kBrazil, "29 Feb", "Thu"},
        {utc(2026, 3, 5, 12, 0), kUtc, "5 Mar", "Thu"},
        {utc(2027, 1, 1, 2, 0), kBrazil, "31 Dec", "Thu"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(row.format.dayMonth(row.time), row.dayMonth);
        EXPECT_EQ(row.format.weekday(row.time), row.weekday);
    }
    EXPECT_EQ(kIndia.local(utc(2026, 12, 31, 22, 0)), utc(2027, 1, 1, 3, 30));
    // Calendar days are counted, not spans of 24 hours. These instants are one hour apart, but at
    // +5:30 they fall at 23:30 and 00:30, so the difference is 1.
    EXPECT_EQ(kIndia._dayDiff(utc(2026, 12, 31, 18, 0), utc(2026, 12, 31, 19, 0)), 1);
    // The result is the second date minus the first, so an earlier second date gives a negative
    // number; 25 hours back crosses two dates here.
    EXPECT_EQ(kUtc._dayDiff(utc(2026, 3, 12, 0, 0), utc(2026, 3, 10, 23, 0)), -2);
    // At -3 hours these are 23:59 and 00:00 of the same 11 March, the two ends of one local day.
    EXPECT_TRUE(kBrazil._sameDay(utc(2026, 3, 12, 2, 59), utc(2026, 3, 11, 3, 0)));
}

TEST(ItsmTimeFormat, SentTime) {
    const ItsmTimeFormat format(0s, true);
    const QDateTime now = utc(2026, 3, 12, 0, 1);  // a Thursday
    struct Row {
        QDateTime time;
        const char* expected;
    };
    // The local date decides the form. The same date or a later one gives the clock alone, one to
    // six days back adds the weekday, and from seven days back only the date is shown. Against
    // Thursday 12 March, 6 March is six days back and reads "Fri 08:00", while 5 March was a
    // Thursday as well and so becomes "5 Mar".
    const Row rows[] = {
        {utc(2026, 3, 11, 23, 59), "Wed 23:59"},
        {utc(2026, 3, 12, 0, 0), "00:00"},
        {now.addSecs(5), "00:01"},
        {utc(2026, 3, 14, 9, 0), "09:00"},
        {utc(2026, 3, 6, 8, 0), "Fri 08:00"},
        {utc(2026, 3, 5, 23, 0), "5 Mar"},
        {utc(2025, 12, 31, 8, 0), "31 Dec"},
    };
    for (const Row& row : rows) EXPECT_EQ(format.sentTime(row.time, now), row.expected) << row.expected;

    // The same instants one offset further east: yesterday 23:59 there is still "yesterday".
    const ItsmTimeFormat india(5h + 30min, false);
    // 18:29 and 18:31 UTC are 23:59 on Wednesday and 00:01 on Thursday at +5:30, so two minutes
    // are enough to bring in the weekday.
    EXPECT_EQ(india.sentTime(utc(2026, 3, 11, 18, 29), utc(2026, 3, 11, 18, 31)), "Wed 11:59 PM");
}

TEST(ItsmTimeFormat, Relative) {
    const QDateTime now = utc(2026, 3, 12, 10, 0);
    struct Row {
        qint64 seconds;
        const char* expected;
    };
    // Up to 30 seconds counts as now. Beyond that minutes round up, so 61 seconds is 2 minutes and
    // 3541 seconds is 60 minutes, shown as 1 hour. Hours are then cut down from those minutes:
    // 7141 seconds is 120 minutes and gives 2 hours, but 1439 minutes stays at 23. The day wording
    // starts at a full 24 hours, even if the date has changed before that.
    const Row rows[] = {
        {-600, "now"},
        {0, "now"},
        {30, "now"},
        {31, "in 1 minute"},
        {61, "in 2 minutes"},
        {3540, "in 59 minutes"},
        {3541, "in 1 hour"},
        {7141, "in 2 hours"},
        {23 * 3600 + 59 * 60, "in 23 hours"},
        {24 * 3600, "tomorrow"},
        {48 * 3600, "in 2 days"},
        {8 * 24 * 3600, "in 8 days"},
    };
    for (const Row& row : rows) EXPECT_EQ(kUtc.relative(now.addSecs(row.seconds), now), row.expected) << row.seconds;
    EXPECT_EQ(kUtc.relative(now.addMSecs(30999), now), "now");  // fractions drop towards zero
    // 14:00 to 13:00 two days later is less than 48 hours but two calendar days.
    EXPECT_EQ(kUtc.relative(utc(2026, 3, 14, 13, 0), utc(2026, 3, 12, 14, 0)), "in 2 days");
}

TEST(ItsmTimeFormat, LaterTime) {
    struct Row {
        QDateTime time;
        QDateTime now;
        ItsmTimeFormat format;
        const char* expected;
    };
    const QDateTime now = utc(2026, 3, 12, 10, 0);  // Thursday
    // The next local date is "Tomorrow", two to six days ahead gives the weekday, and seven days
    // gives the date, since 19 March is a Thursday like now. A time earlier on the same date still
    // shows only its clock. In the last row 19:00 UTC is 00:30 on 1 January at +5:30, while now is
    // still 15:30 on 31 December.
    const Row rows[] = {
        {utc(2026, 3, 13, 8, 0), now, ItsmTimeFormat(0s, true), "Tomorrow 08:00"},
        {utc(2026, 3, 13, 8, 0), now, ItsmTimeFormat(0s, false), "Tomorrow 8:00 AM"},
        {utc(2026, 3, 12, 18, 0), now, ItsmTimeFormat(0s, true), "18:00"},
        {utc(2026, 3, 12, 9, 0), now, ItsmTimeFormat(0s, true), "09:00"},
        {utc(2026, 3, 15, 10, 0), now, ItsmTimeFormat(0s, true), "Sun 10:00"},
        {utc(2026, 3, 18, 10, 0), now, ItsmTimeFormat(0s, true), "Wed 10:00"},
        {utc(2026, 3, 19, 10, 0), now, ItsmTimeFormat(0s, true), "19 Mar 10:00"},
        {utc(2026, 2, 1, 9, 0), utc(2026, 1, 31, 20, 0), ItsmTimeFormat(0s, true), "Tomorrow 09:00"},
        {utc(2026, 12, 31, 19, 0), utc(2026, 12, 31, 10, 0), ItsmTimeFormat(5h + 30min, true), "Tomorrow 00:30"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.format.laterTime(row.time, row.now), row.expected) << row.expected;
}

TEST(ItsmTimeFormat, TomorrowMorningIsNineOnTheNextLocalDate) {
    struct Row {
        QDateTime now;
        ItsmTimeFormat format;
        QDateTime expected;
    };
    // The date is advanced in local time and 09:00 is converted back to UTC, which is 03:30 at
    // +5:30 and 12:00 at -3 hours. The two instants around New Year in the -3 rows are both still
    // 31 December locally, so they share one answer.
    const Row rows[] = {
        {utc(2026, 1, 31, 15, 0), kUtc, utc(2026, 2, 1, 9, 0)},
        {utc(2026, 1, 31, 15, 0), kIndia, utc(2026, 2, 1, 3, 30)},
        {utc(2026, 1, 31, 20, 0), kIndia, utc(2026, 2, 2, 3, 30)},  // already 1 Feb there
        {utc(2026, 12, 31, 20, 0), kBrazil, utc(2027, 1, 1, 12, 0)},
        {utc(2027, 1, 1, 1, 0), kBrazil, utc(2027, 1, 1, 12, 0)},   // still 31 Dec there
        {utc(2026, 2, 28, 12, 0), kUtc, utc(2026, 3, 1, 9, 0)},
        {utc(2024, 2, 28, 12, 0), kUtc, utc(2024, 2, 29, 9, 0)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.format.tomorrowMorning(row.now), row.expected) << row.now.toString(Qt::ISODate).toStdString();
    }
}

TEST(ItsmTimeFormat, SystemFormatTakesTheHostOffsetWhenMade) {
    ManualTickSource ticks(TickSource::Clock::time_point(std::chrono::seconds(1773316800)));  // 12 Mar 2026 12:00 UTC
    const ItsmTimeFormat system = ItsmTimeFormat::system(true);
    // The expected offset is worked out for the manual date, not for today, so the test holds on a
    // host with daylight saving time in any season.
    EXPECT_EQ(system.offset().count(), QTimeZone::systemTimeZone().offsetFromUtc(utc(2026, 3, 12, 12, 0)));
    EXPECT_TRUE(system.use24Hour());
    EXPECT_FALSE(ItsmTimeFormat::system().use24Hour());
    // Equality covers the offset and the hour style, whatever unit the offset was written in.
    EXPECT_EQ(ItsmTimeFormat(3600s, true), ItsmTimeFormat(1h, true));
    EXPECT_FALSE(ItsmTimeFormat(3600s, true) == ItsmTimeFormat(7200s, true));
    EXPECT_FALSE(ItsmTimeFormat(3600s, true) == ItsmTimeFormat(3600s, false));
}

TEST(ItsmClock, TheNearestPlacedClockAboveAnObjectElseAFreshOne) {
    ManualTickSource ticks(TickSource::Clock::time_point(std::chrono::seconds(1773316800)));
    QObject root;
    QObject middle(&root);
    QObject leaf(&middle);
    const ItsmClock fixed{utc(2026, 1, 1, 0, 0), ItsmTimeFormat(2h, true)};
    ItsmClock::place(&root, fixed);
    EXPECT_EQ(ItsmClock::of(&leaf), fixed);
    const ItsmClock nearer{utc(2026, 2, 1, 0, 0), ItsmTimeFormat(-1h, false)};
    ItsmClock::place(&middle, nearer);
    EXPECT_EQ(ItsmClock::of(&leaf), nearer);
    // The search begins at the object itself, so the root finds its own clock and is untouched by
    // the one placed on its child.
    EXPECT_EQ(ItsmClock::of(&root), fixed);

    QObject alone;
    struct Row {
        ItsmClock::Host24Hour host;
        bool expected;
    };
    // Only a host that answers true gives 24 hours. An empty answer, a throwing callback and no
    // callback at all fall back to 12 hours, and the exception must not reach the caller.
    const Row rows[] = {
        {[] { return std::optional<bool>(true); }, true},
        {[] { return std::optional<bool>(false); }, false},
        {[] { return std::optional<bool>(); }, false},
        {[]() -> std::optional<bool> { throw std::runtime_error("no setting"); }, false},
        {{}, false},
    };
    for (const Row& row : rows) {
        ItsmClock::setHost24Hour(row.host);
        const ItsmClock fresh = ItsmClock::of(&alone);
        EXPECT_EQ(fresh.now, utc(2026, 3, 12, 12, 0));
        EXPECT_EQ(fresh.format, ItsmTimeFormat::system(row.expected));
    }
    // The callback outlives the test, so it is cleared for those that follow. A null object has no
    // ancestors to search and gets a fresh clock.
    ItsmClock::setHost24Hour({});
    EXPECT_EQ(ItsmClock::of(nullptr).now, utc(2026, 3, 12, 12, 0));
}

TEST(ItsmClock, DependantsRebuildOnANewNowOrAnotherFormat) {
    const ItsmClock clock{utc(2026, 3, 12, 12, 0), ItsmTimeFormat(1h, true)};
    // An equal format built separately is no change; one second or a different offset is.
    EXPECT_FALSE((ItsmClock{clock.now, ItsmTimeFormat(1h, true)}).changedFrom(clock));
    EXPECT_TRUE((ItsmClock{clock.now.addSecs(1), clock.format}).changedFrom(clock));
    EXPECT_TRUE((ItsmClock{clock.now, ItsmTimeFormat(2h, true)}).changedFrom(clock));
}

TEST(ItsmTimeFormat, DayMonthClockAndSentTime) {
    const QDateTime now(QDate(2025, 3, 12), QTime(15, 40));  // a Wednesday, local time
    // Built from the host's own offset, so wall times made in local time print as written in any
    // zone. The 5 March case expects no clock, so an hour's daylight saving shift between the two
    // dates doesn't affect it.
    const std::chrono::seconds offset(now.offsetFromUtc());
    const ItsmTimeFormat twentyFour(offset, true);
    const ItsmTimeFormat twelve(offset, false);
    EXPECT_EQ(twentyFour.dayMonth(now), "12 Mar");
    EXPECT_EQ(twentyFour.clock(now), "15:40");
    EXPECT_EQ(twelve.clock(now), "3:40 PM");
    EXPECT_EQ(twelve.clock(QDateTime(QDate(2025, 3, 12), QTime(0, 5))), "12:05 AM");
    EXPECT_EQ(twentyFour.sentTime(QDateTime(QDate(2025, 3, 12), QTime(9, 1)), now), "09:01");
    EXPECT_EQ(twentyFour.sentTime(QDateTime(QDate(2025, 3, 10), QTime(9, 1)), now), "Mon 09:01");
    EXPECT_EQ(twentyFour.sentTime(QDateTime(QDate(2025, 3, 5), QTime(9, 1)), now), "5 Mar");
}

}  // namespace
