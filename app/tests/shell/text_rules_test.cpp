#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/shell/model/relative_time.h"
#include "app/shell/model/safe_text.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

TEST(SafeText, CutKeepsSurrogatePairsWhole) {
    struct Row {
        QString text;
        qsizetype max;
        QString expected;
    };
    const QString pair = QString::fromUcs4(U"\U0001F600");
    const Row rows[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, QString("abcde") + QChar(0x2026)},
        {"abcd" + pair + "xy", 6, QString("abcd") + QChar(0x2026)},
        {"abc" + pair + "xy", 6, "abc" + pair + QChar(0x2026)},
        {"ab", 1, QString(QChar(0x2026))},
        {"", 3, ""},
    };
    for (const Row& row : rows) EXPECT_EQ(SafeText::cut(row.text, row.max), row.expected) << row.text;
}

TEST(SafeText, XmlCharsDropsWhatXmlCannotHold) {
    const QString input = QString("a") + QChar(0x1) + "b\tc" + QChar(0xFFFE) + QChar(0xD800) + "d\r\n";
    EXPECT_EQ(SafeText::xmlChars(input), "ab\tcd\r\n");
    const QString clean = QString("plain ") + QString::fromUcs4(U"\U0001F600");
    const QString same = SafeText::xmlChars(clean);
    EXPECT_EQ(same.constData(), clean.constData());  // the same text, not a copy
}

TEST(RelativeTime, PhrasesByAge) {
    const ItsmTimeFormat::Format utc{QTimeZone::utc(), true};
    const QDateTime now(QDate(2026, 3, 12), QTime(15, 40), QTimeZone::utc());
    struct Row {
        qint64 secondsBack;
        const char* expected;
    };
    const Row rows[] = {
        {4, "just now"},     {-60, "just now"},    {5, "5 s ago"},
        {59, "59 s ago"},    {60, "1 min ago"},    {3599, "59 min ago"},
        {23 * 3600 + 59 * 60, "23 h ago"},         {25 * 3600, "yesterday"},
        {49 * 3600, "on 10 Mar"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RelativeTime::ago(now.addSecs(-row.secondsBack), now, utc), row.expected) << row.secondsBack;
    }
}

TEST(RelativeTime, YesterdayIsTheFormatsCalendarDay) {
    // 00:30 UTC is still the previous evening one hour west of UTC.
    const ItsmTimeFormat::Format west{QTimeZone(-3600), true};
    const QDateTime now(QDate(2026, 3, 12), QTime(0, 30), QTimeZone::utc());  // 23:30 on 11 Mar there
    const QDateTime then(QDate(2026, 3, 10), QTime(22, 0), QTimeZone::utc());  // 21:00 on 10 Mar there
    EXPECT_EQ(RelativeTime::ago(then, now, west), "yesterday");
    EXPECT_EQ(RelativeTime::ago(then, now, ItsmTimeFormat::Format{QTimeZone::utc(), true}), "on 10 Mar");
}

TEST(RelativeTime, YesterdayAcrossADaylightSavingChange) {
    const ItsmTimeFormat::Format berlin{QTimeZone("Europe/Berlin"), true};
    ASSERT_TRUE(berlin.zone.isValid());
    // Clocks went forward on 29 March 2026.
    const QDateTime now(QDate(2026, 3, 30), QTime(8, 0), berlin.zone);
    EXPECT_TRUE(RelativeTime::isYesterday(QDateTime(QDate(2026, 3, 29), QTime(1, 0), berlin.zone), now, berlin));
    EXPECT_FALSE(RelativeTime::isYesterday(QDateTime(QDate(2026, 3, 28), QTime(23, 0), berlin.zone), now, berlin));
}

}  // namespace
