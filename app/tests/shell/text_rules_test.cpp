/*
 * Pins the exact strings produced by cutting, filtering and joining text and by phrasing a time
 * relative to now, mostly through tables of input and expected output. The time tests pass in both
 * instants and a format with a fixed UTC offset, so results do not depend on the machine's clock
 * or zone. The offset decides which calendar day an instant falls on, so the same pair of instants
 * can be phrased differently under two formats. The tests share no state and can run in any order.
 */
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
    // The limit counts UTF-16 units and includes the ellipsis, so a limit of 6 leaves 5 for text.
    // In the third row the fifth unit would be the first half of the pair, so the whole pair goes
    // and only "abcd" stays. In the fourth the pair fills units 4 and 5 and is kept.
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
    // U+0001, U+FFFE and the surrogate without a partner must go, while tab, carriage return and
    // line feed stay.
    const QString input = QString("a") + QChar(0x1) + "b\tc" + QChar(0xFFFE) + QChar(0xD800) + "d\r\n";
    EXPECT_EQ(SafeText::xmlChars(input), "ab\tcd\r\n");
    // A complete surrogate pair is valid and must pass, unlike the lone half above.
    const QString clean = QString("plain ") + QString::fromUcs4(U"\U0001F600");
    const QString same = SafeText::xmlChars(clean);
    EXPECT_EQ(same.constData(), clean.constData());  // the same text, not a copy
}

TEST(RelativeTime, PhrasesByAge) {
    const ItsmTimeFormat utc(std::chrono::seconds(0), true);
    const QDateTime now(QDate(2026, 3, 12), QTime(15, 40), QTimeZone::utc());
    struct Row {
        qint64 secondsBack;
        const char* expected;
    };
    // Below 5 seconds, and for a time in the future (-60), the phrase is "just now". Units are
    // rounded down: 23 h 59 min is "23 h ago", even though that moment was on the previous
    // calendar day. From there the calendar day decides: 25 hours back is 14:40 on 11 March, 49
    // hours back is 14:40 on 10 March.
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
    const ItsmTimeFormat west(std::chrono::seconds(-3600), true);
    const QDateTime now(QDate(2026, 3, 12), QTime(0, 30), QTimeZone::utc());  // 23:30 on 11 Mar there
    const QDateTime then(QDate(2026, 3, 10), QTime(22, 0), QTimeZone::utc());  // 21:00 on 10 Mar there
    // The instants are 26.5 hours apart in both checks. One hour west they fall on 10 and 11
    // March, in UTC on 10 and 12 March, so only the first is "yesterday".
    EXPECT_EQ(RelativeTime::ago(then, now, west), "yesterday");
    EXPECT_EQ(RelativeTime::ago(then, now, ItsmTimeFormat(std::chrono::seconds(0), true)), "on 10 Mar");
}

TEST(RelativeTime, YesterdayAcrossADaylightSavingChange) {
    // Clocks went forward on 29 March 2026; the format holds the offset it was made with (+2 h).
    const QTimeZone berlinZone("Europe/Berlin");
    ASSERT_TRUE(berlinZone.isValid());
    const QDateTime now(QDate(2026, 3, 30), QTime(8, 0), berlinZone);
    // With +2 h held throughout, 01:00 on 29 March (still +1 h, so 00:00 UTC) reads as 02:00 that
    // day. 22:00 on 28 March reads as 23:00, still on the 28th, and so two days back.
    const ItsmTimeFormat berlin(std::chrono::seconds(berlinZone.offsetFromUtc(now)), true);
    EXPECT_TRUE(ItsmTimeFormatDays::isYesterday(berlin, QDateTime(QDate(2026, 3, 29), QTime(1, 0), berlinZone), now));
    EXPECT_FALSE(ItsmTimeFormatDays::isYesterday(berlin, QDateTime(QDate(2026, 3, 28), QTime(22, 0), berlinZone), now));
}

TEST(ItsmTimeFormatDays, DayPhraseAndWeekdayLabel) {
    const ItsmTimeFormat india(std::chrono::seconds(5 * 3600 + 1800), true);
    const QDateTime now(QDate(2026, 3, 2), QTime(20, 0), QTimeZone::utc());  // 3 Mar 01:30 there
    struct Row {
        QDateTime then;
        const char* phrase;
        const char* label;
    };
    // At +5:30 the day starts at 18:30 UTC. The last two rows are one minute apart: 18:29 is 23:59
    // on 1 March, 18:30 is 00:00 on 2 March, and both phrase and weekday change with it.
    const Row rows[] = {
        {QDateTime(QDate(2026, 3, 2), QTime(19, 0), QTimeZone::utc()), "today", "Tue 3 Mar"},
        {QDateTime(QDate(2026, 3, 2), QTime(18, 0), QTimeZone::utc()), "yesterday", "Mon 2 Mar"},
        {QDateTime(QDate(2026, 3, 1), QTime(18, 29), QTimeZone::utc()), "on 1 Mar", "Sun 1 Mar"},
        {QDateTime(QDate(2026, 3, 1), QTime(18, 30), QTimeZone::utc()), "yesterday", "Mon 2 Mar"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.then.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(ItsmTimeFormatDays::dayPhrase(india, row.then, now), row.phrase);
        EXPECT_EQ(ItsmTimeFormatDays::weekdayDayMonth(india, row.then), row.label);
    }
    // Across a year end at a UTC midnight.
    const ItsmTimeFormat utc(std::chrono::seconds(0), true);
    EXPECT_TRUE(ItsmTimeFormatDays::isYesterday(utc, QDateTime(QDate(2026, 12, 31), QTime(23, 59), QTimeZone::utc()),
                                                QDateTime(QDate(2027, 1, 1), QTime(0, 0), QTimeZone::utc())));
}

TEST(SafeText, CutAtWordKeepsWholeWords) {
    const QString ellipsis(QChar(0x2026));
    const QString word79 = QString(78, 'a') + "b";  // 79 units ending a word
    struct Row {
        const char* name;
        QString text;
        QString expected;
    };
    // The limit is 80 units with the ellipsis, so at most 79 of text. The cut goes back to the
    // last space unless that would lose too much: with the space at 30 the text is cut hard at 30
    // + 1 + 48 = 79, with the space at 60 the broken word is dropped. A comma before the break
    // goes too.
    const Row rows[] = {
        {"short", "USB storage blocked", "USB storage blocked"},
        {"exactly 80", QString(80, 'x'), QString(80, 'x')},
        {"no spaces", QString(100, 'x'), QString(79, 'x') + ellipsis},
        {"word ends at the cut", word79 + " more words follow", word79 + ellipsis},
        {"last space in the first half", QString(30, 'a') + " " + QString(70, 'b'), QString(30, 'a') + " " + QString(48, 'b') + ellipsis},
        {"back to the last word", QString(60, 'a') + " " + QString(30, 'b'), QString(60, 'a') + ellipsis},
        {"punctuation before the break", QString(60, 'a') + " blocked, " + QString(30, 'c'), QString(60, 'a') + " blocked" + ellipsis},
        {"all blanks", QString(100, ' '), QString(79, ' ') + ellipsis},
    };
    for (const Row& row : rows) EXPECT_EQ(SafeText::cutAtWord(row.text), row.expected) << row.name;
}

TEST(SafeText, SentencesJoinTrimmedPieces) {
    struct Row {
        QStringList pieces;
        const char* expected;
    };
    // Pieces are trimmed and blank ones skipped. A full stop is added between pieces unless the
    // piece already ends in a mark such as ".", "!" or the ellipsis, and the last piece gets none:
    // "Next" stays bare.
    const Row rows[] = {
        {{"New", "USB blocked", "Today?"}, "New. USB blocked. Today?"},
        {{"Done.", "", "  Next  "}, "Done. Next"},
        {{"Wait!", "Now"}, "Wait! Now"},
        {{QString("More") + QChar(0x2026), "Later"}, "More\u2026 Later"},
        {{"", "  "}, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SafeText::sentences(row.pieces), QString(row.expected));
    }
}

}  // namespace
