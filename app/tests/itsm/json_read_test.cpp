#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "app/itsm/model/json_read.h"
#include "app/tests/fakes/qstring_printer.h"

using jsonRead::Json;

namespace {

TEST(JsonRead, ReadIntTakesIntegersAndWholeNumbersUpToTwoToThe53) {
    struct Row {
        const char* json;
        std::optional<std::int64_t> expected;
    };
    const Row rows[] = {
        {"3", 3},
        {"-7", -7},
        {"3.0", 3},
        {"-2.0", -2},
        {"3.5", std::nullopt},
        {"\"3\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"1e300", std::nullopt},
        {"9007199254740992.0", 9007199254740992},
        {"-9007199254740992.0", -9007199254740992},
        {"18014398509481984.0", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(jsonRead::readInt(Json::parse(row.json)), row.expected) << row.json;
    }
    EXPECT_EQ(jsonRead::readInt(nullptr), std::nullopt);
}

TEST(JsonRead, ReadMapAndReadListGiveOnlyTheirKind) {
    const Json object = Json::parse(R"({"b": 1, "a": [2]})");
    ASSERT_NE(jsonRead::readMap(object), nullptr);
    EXPECT_EQ(jsonRead::readMap(object)->begin().key(), "b");  // order kept
    EXPECT_EQ(jsonRead::readMap(Json::parse("[1]")), nullptr);
    EXPECT_EQ(jsonRead::readMap(Json::parse("\"x\"")), nullptr);
    EXPECT_EQ(jsonRead::readMap(nullptr), nullptr);
    ASSERT_NE(jsonRead::readList(object["a"]), nullptr);
    EXPECT_EQ(jsonRead::readList(object), nullptr);
    EXPECT_EQ(jsonRead::member(&object, "a"), &object["a"]);
    EXPECT_EQ(jsonRead::member(&object, "c"), nullptr);
    EXPECT_EQ(jsonRead::member(&object["a"], "a"), nullptr);
}

TEST(JsonRead, ReadNonEmptyStringTrims) {
    EXPECT_EQ(jsonRead::readNonEmptyString(Json("  Office hours \t")), QString("Office hours"));
    EXPECT_EQ(jsonRead::readNonEmptyString(Json("   ")), std::nullopt);
    EXPECT_EQ(jsonRead::readNonEmptyString(Json(5)), std::nullopt);
    EXPECT_EQ(jsonRead::readNonEmptyString(Json("Grüße")), QString::fromUtf8("Grüße"));
}

TEST(JsonRead, ReadBoolTakesOnlyBooleans) {
    EXPECT_EQ(jsonRead::readBool(Json(true)), true);
    EXPECT_EQ(jsonRead::readBool(Json(false)), false);
    for (const char* json : {"1", "0", "\"true\"", "null", "[]", "{}"}) {
        EXPECT_EQ(jsonRead::readBool(Json::parse(json)), std::nullopt) << json;
    }
    EXPECT_EQ(jsonRead::readBool(nullptr), std::nullopt);
}

TEST(JsonRead, ReadMapHandsOutAViewWhoseCopyIsIndependent) {
    const Json input = Json::parse(R"({"a": {"b": 1}, "c": [1, 2]})");
    const Json* view = jsonRead::readMap(input);
    ASSERT_NE(view, nullptr);
    Json copy = *view;
    EXPECT_EQ(copy, input);
    copy["a"]["b"] = 2;
    copy["d"] = true;
    EXPECT_EQ(input, Json::parse(R"({"a": {"b": 1}, "c": [1, 2]})"));
}

jsonRead::Instant utc(int year, unsigned month, unsigned day, int hour, int minute, int second = 0, std::int64_t micros = 0) {
    using namespace std::chrono;
    return jsonRead::Instant(sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) + seconds(second) +
                             microseconds(micros));
}

// A wall-clock time of the system zone, as the host reads it.
jsonRead::Instant systemZone(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    const QDateTime local(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::systemTimeZone());
    return jsonRead::Instant(std::chrono::seconds(local.toSecsSinceEpoch()));
}

TEST(JsonRead, ReadDateTimeTakesOnlyRealDatesAndTimes) {
    struct Row {
        std::string text;
        std::optional<jsonRead::Instant> expected;
    };
    const Row rows[] = {
        {"2024-05-01T10:00:00+02:00", utc(2024, 5, 1, 8, 0)},
        {"2024-05-01T10:00:00Z", utc(2024, 5, 1, 10, 0)},
        {"2024-05-01 10:00:00Z", utc(2024, 5, 1, 10, 0)},
        {"2024-05-01T10:00Z", utc(2024, 5, 1, 10, 0)},
        {"2024-05-01T10:00:00-03:30", utc(2024, 5, 1, 13, 30)},
        {"2024-05-01T10:00:00+0530", utc(2024, 5, 1, 4, 30)},
        {"2024-05-01T10:00:00+05", utc(2024, 5, 1, 5, 0)},
        {"2024-05-01T10:00:00+18:00", utc(2024, 4, 30, 16, 0)},
        {"2024-05-01T10:00:00.5Z", utc(2024, 5, 1, 10, 0, 0, 500000)},
        {"2024-05-01T10:00:00.123456Z", utc(2024, 5, 1, 10, 0, 0, 123456)},
        {"2024-05-01T10:00:00.1234567Z", utc(2024, 5, 1, 10, 0, 0, 123456)},
        {"2024-12-31T23:59:60Z", utc(2024, 12, 31, 23, 59, 59)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0)},
        {"0001-01-01T00:00:00Z", utc(1, 1, 1, 0, 0)},
        {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
        {"2024-05-01", systemZone(2024, 5, 1)},
        {"2024-05-01T10:30:15", systemZone(2024, 5, 1, 10, 30, 15)},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2024-04-31", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"2024-05-01T25:00", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10:60:00Z", std::nullopt},
        {"2024-05-01T10:00:61Z", std::nullopt},
        {"2024-05-01T10:00:00+19:00", std::nullopt},
        {"2024-05-01T10:00:00+18:01", std::nullopt},
        {"2024-05-01T10:00:00+02:60", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"2024-05-01T10:00:00Z ", std::nullopt},
        {" 2024-05-01", std::nullopt},
        {"2024-05-01Z", std::nullopt},
        {"2024-05-01T", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"20240501T100000Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
        {"2024-05-01T10:00:00." + std::string(60, '1') + "Z", std::nullopt},
        {std::string(10240, '2'), std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(jsonRead::readDateTime(Json(row.text)), row.expected) << row.text.substr(0, 80);
    }
    EXPECT_EQ(jsonRead::readDateTime(Json(1714550400)), std::nullopt);
    EXPECT_EQ(jsonRead::readDateTime(Json(nullptr)), std::nullopt);
    EXPECT_EQ(jsonRead::readDateTime(nullptr), std::nullopt);
}

TEST(JsonRead, FormatDateTimeWritesUtcWithMillisecondsAndReadsBack) {
    struct Row {
        jsonRead::Instant instant;
        std::string text;
    };
    const Row rows[] = {
        {utc(2025, 1, 31, 8, 5, 9, 123000), "2025-01-31T08:05:09.123Z"},
        {utc(2025, 1, 31, 8, 5, 9, 123456), "2025-01-31T08:05:09.123456Z"},
        {utc(2025, 1, 31, 8, 5, 9, 1), "2025-01-31T08:05:09.000001Z"},
        {utc(2024, 2, 29, 0, 0), "2024-02-29T00:00:00.000Z"},
        {utc(2024, 12, 31, 23, 59, 59, 999999), "2024-12-31T23:59:59.999999Z"},
        {utc(1, 1, 1, 0, 0), "0001-01-01T00:00:00.000Z"},
        {utc(1969, 12, 31, 23, 59, 59, 500000), "1969-12-31T23:59:59.500Z"},
        {utc(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999999Z"},
        {utc(9999, 12, 31, 23, 59, 59) + std::chrono::hours(48), "9999-12-31T23:59:59.999999Z"},
        {utc(1, 1, 1, 0, 0) - std::chrono::hours(48), "0001-01-01T00:00:00.000Z"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(jsonRead::formatDateTime(row.instant), row.text);
        const auto back = jsonRead::parseDateTime(row.text);
        ASSERT_TRUE(back.has_value()) << row.text;
        EXPECT_EQ(jsonRead::formatDateTime(*back), row.text);
    }
}

}  // namespace
