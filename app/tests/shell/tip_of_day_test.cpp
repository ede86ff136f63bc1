#include <gtest/gtest.h>

#include <QSet>

#include "app/shell/model/tip_of_day.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

const QTimeZone kWest(-3600);  // one hour west of UTC

QDateTime localNoon(int year, int month, int day, const QTimeZone& zone = kWest) {
    return QDateTime(QDate(year, month, day), QTime(12, 0), zone);
}

TEST(TipOfDay, NinetySixNumberedTipsNoneEmptyOrRepeated) {
    const auto& tips = TipOfDay::builtIn();
    ASSERT_EQ(tips.size(), 96u);
    QSet<QString> texts;
    for (std::size_t i = 0; i < tips.size(); ++i) {
        EXPECT_EQ(tips[i].number, static_cast<int>(i) + 1);
        EXPECT_FALSE(tips[i].text.trimmed().isEmpty()) << i + 1;
        EXPECT_EQ(tips[i].text, tips[i].text.trimmed()) << i + 1;
        texts.insert(tips[i].text);
    }
    EXPECT_EQ(texts.size(), 96);
    EXPECT_EQ(tips[0].text, "Before you click a link in an email, hover over it and check where it really goes.");
    EXPECT_EQ(tips[1].text, "IT will never ask for your password, by email, chat or phone. Anyone who asks is not IT.");
    EXPECT_EQ(tips[2].text, "Never approve a sign-in prompt you did not start. Deny it and tell IT straight away.");
    EXPECT_EQ(tips[3].text, "Never share a sign-in code, even with someone who says they are from IT.");
    EXPECT_EQ(tips[4].text, "Lock your screen every time you step away from your desk, even for a minute.");
    EXPECT_EQ(tips[95].toString(), "Tip(96)");
}

TEST(TipOfDay, PicksByLocalDate) {
    struct Row {
        QDateTime when;
        qint64 day;
        int tip;
    };
    const Row rows[] = {
        {localNoon(2026, 1, 1), 0, 1},
        {QDateTime(QDate(2026, 1, 1), QTime(0, 0), kWest), 0, 1},
        {QDateTime(QDate(2026, 1, 1), QTime(23, 59, 59), kWest), 0, 1},
        {localNoon(2026, 1, 2), 1, 2},
        {localNoon(2026, 4, 6), 95, 96},
        {localNoon(2026, 4, 7), 96, 1},
        {localNoon(2025, 12, 31), -1, 96},
        {localNoon(2025, 9, 27), -96, 1},
        {localNoon(2025, 9, 26), -97, 96},
        // 00:30 UTC on 2 January is still 1 January one hour west.
        {QDateTime(QDate(2026, 1, 2), QTime(0, 30), QTimeZone::utc()), 0, 1},
        {QDateTime(QDate(2026, 1, 2), QTime(1, 0), QTimeZone::utc()), 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(TipOfDay::dayNumber(row.when, kWest), row.day);
        EXPECT_EQ(TipOfDay::indexFor(row.when, 96, kWest), row.tip - 1);
        const std::optional<Tip> tip = TipOfDay::pick(row.when, true, kWest);
        ASSERT_TRUE(tip.has_value());
        EXPECT_EQ(tip->number, row.tip);
        EXPECT_EQ(TipOfDay::pick(row.when, false, kWest), std::nullopt);
    }
}

TEST(TipOfDay, IndexForSmallCountsAndEpoch) {
    EXPECT_EQ(TipOfDay::indexFor(localNoon(2026, 1, 1), 0, kWest), -1);
    EXPECT_EQ(TipOfDay::indexFor(localNoon(2026, 1, 1), -3, kWest), -1);
    EXPECT_EQ(TipOfDay::indexFor(localNoon(2025, 12, 30), 7, kWest), 5);
    EXPECT_EQ(TipOfDay::indexFor(localNoon(2026, 1, 9), 1, kWest), 0);
    EXPECT_EQ(TipOfDay::epoch(kWest), QDateTime(QDate(2026, 1, 1), QTime(1, 0), QTimeZone::utc()));
}

TEST(TipOfDay, DaylightSavingNeverShiftsTheDay) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // Clocks go forward on 29 March and back on 25 October 2026.
    EXPECT_EQ(TipOfDay::dayNumber(QDateTime(QDate(2026, 3, 29), QTime(0, 30), berlin), berlin), 87);
    EXPECT_EQ(TipOfDay::dayNumber(QDateTime(QDate(2026, 3, 30), QTime(0, 30), berlin), berlin), 88);
    EXPECT_EQ(TipOfDay::dayNumber(QDateTime(QDate(2026, 10, 26), QTime(0, 10), berlin), berlin), 298);
}

}  // namespace
