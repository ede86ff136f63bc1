#include <gtest/gtest.h>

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

}  // namespace
