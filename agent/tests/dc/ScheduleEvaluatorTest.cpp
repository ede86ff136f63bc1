// The schedule table on a trusted clock over a fake machine clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "ScheduleClockRig.h"

namespace {

using nlohmann::json;
using qorv::scd::MinuteMap;
using qorv::scd::ScheduleClassificationEvaluator;

// A document with these schedules and one group "G" listing `group`.
json documentWith(const json& schedules, const json& group = json::array()) {
    return json{{"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", schedules}}},
                {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"G", group}}}}}};
}

// A schedule of duration_type 2: a span of dates, and within it a map from weekday digit to a list
// of minute ranges. A moment must fit the dates, the weekday and a range.
json weekly(const std::string& start, const std::string& end, const json& dayTime) {
    return json{{"duration_type", 2}, {"start_date", start}, {"end_date", end}, {"day_time", dayTime}};
}

// The range 00:00-00:00 stands for a whole day of 1440 minutes, not for one minute. With all seven
// days full, the dates alone decide.
const json kWholeWeek = {{"0", {"00:00-00:00"}}, {"1", {"00:00-00:00"}}, {"2", {"00:00-00:00"}}, {"3", {"00:00-00:00"}},
                         {"4", {"00:00-00:00"}}, {"5", {"00:00-00:00"}}, {"6", {"00:00-00:00"}}};

// Each test gets a new rig, so the parsed table, the clock and the remembered state do not carry
// over between tests.
class ScheduleTable : public ::testing::Test {
protected:
    dc_test::ScheduleClockRig rig;

    bool parse(const json& document) {
        std::string error;
        return rig.evaluator.parseAllScheduleIdsFirst(document, error);
    }
    // The clock is set before the question, since the evaluator judges the present moment. The
    // error text is dropped, so a schedule that is out of range and one missing from the table
    // both give false; tests that must tell them apart ask the evaluator directly.
    bool inRange(const std::string& id, const std::string& utc) {
        rig.at(utc);
        std::string error;
        return rig.evaluator.evaluateScheduleClassificnIdFromHash(id, error);
    }
    std::string notFound(const std::string& id) {
        return id + " is not found in parsed scheduleIdHash! Probably because of invalid format";
    }
};

// Type 1 needs no dates or day_time, and the clock plays no part in its answer.
TEST_F(ScheduleTable, TypeOneIsAlwaysInRange) {
    ASSERT_TRUE(parse(documentWith({{"S", {{"duration_type", 1}}}})));
    for (const char* when : {"1990-01-01T00:00:00Z", "2025-03-04T23:59:00Z", "2100-07-01T12:00:00Z"}) {
        EXPECT_TRUE(inRange("S", when)) << when;
    }
}

TEST_F(ScheduleTable, MondayNineToFiveIncludesBothEnds) {
    ASSERT_TRUE(parse(documentWith({{"S", weekly("2025-01-01", "2025-12-31", {{"1", {"09:00-17:00"}}})}})));
    struct Row {
        const char* utc;
        bool in;
    };
    // 2025-03-03 is a Monday.
    for (const Row& row : {Row{"2025-03-03T08:59:00Z", false}, Row{"2025-03-03T09:00:00Z", true},
                           Row{"2025-03-03T12:30:59Z", true}, Row{"2025-03-03T17:00:59Z", true},
                           Row{"2025-03-03T17:01:00Z", false}, Row{"2025-03-04T10:00:00Z", false},
                           Row{"2025-03-02T10:00:00Z", false}, Row{"2025-03-10T09:00:00Z", true}}) {
        // Time is compared by whole minutes: 17:00:59 still belongs to the closing minute 17:00
        // and is in, while 17:01:00 is out. The Monday a week later is in again, as the range
        // repeats within the dates.
        EXPECT_EQ(inRange("S", row.utc), row.in) << row.utc;
    }
}

TEST(ScheduleRanges, EachRangeMarksItsMinutesOfItsDayOnly) {
    struct Row {
        const char* range;
        // How many minutes are marked on the day; first and last stay empty for a range that marks
        // none.
        std::size_t minutes;
        std::optional<unsigned> first, last;
    };
    // Both ends count: 09:00 is minute 540 and 17:00 is minute 1020, so 1020 - 540 + 1 = 481.
    // Equal ends mark one minute, except 00:00-00:00, which marks the full day. A range that runs
    // past midnight marks nothing, nor does one with hour 24, minute 60, a sign or a missing part.
    const std::vector<Row> rows = {
        {"09:00-17:00", 481, 540, 1020}, {"00:00-00:00", 1440, 0, 1439}, {"12:00-12:00", 1, 720, 720},
        {"00:00-23:59", 1440, 0, 1439},  {"22:00-02:00", 0, {}, {}},     {"24:00-24:30", 0, {}, {}},
        {"10:60-11:00", 0, {}, {}},      {"10:00-11", 0, {}, {}},        {"-1:00-02:00", 0, {}, {}},
        {"ab", 0, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range);
        MinuteMap minutes{};
        ScheduleClassificationEvaluator::fillScheduleIdMap(row.range, 3, minutes);
        EXPECT_EQ(minutes[3].count(), row.minutes);
        // The range was given for day 3, so a mark on another day would be a wrong index.
        for (int day : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(minutes[static_cast<std::size_t>(day)].none());
        if (row.first) {
            EXPECT_TRUE(minutes[3].test(*row.first));
            EXPECT_TRUE(minutes[3].test(*row.last));
            // The minute before the first must be clear. Minute 0 has none before it, and the
            // unsigned subtraction would wrap to a huge index.
            if (*row.first > 0) {
                EXPECT_FALSE(minutes[3].test(*row.first - 1));
            }
            // 1439 is 23:59, so there is no later minute in the day to look at.
            if (*row.last < 1439) {
                EXPECT_FALSE(minutes[3].test(*row.last + 1));
            }
        }
    }
    // Ranges on one day add up, and shared minutes count once: 10 minutes and 15 minutes with 5 in
    // common, 08:05 to 08:09, make 20.
    MinuteMap united{};
    ScheduleClassificationEvaluator::fillScheduleIdMap("08:00-08:09", 1, united);
    ScheduleClassificationEvaluator::fillScheduleIdMap("08:05-08:19", 1, united);
    EXPECT_EQ(united[1].count(), 20u);
}

TEST_F(ScheduleTable, DayKeysOutsideTheWeekAreIgnoredAndOnlyTheBadKeyIsDropped) {
    // Each entry is wrong in its own way. 7 and -1 are numbers outside 0 to 6, Mon is no number,
    // and 3x is read as 3 because the digits in front suffice. Day 5 has no ranges, day 6 keeps
    // its one string among other types, and day 4 has a bare string instead of a list and so gets
    // nothing.
    const json days = {{"7", {"00:00-00:00"}},  {"-1", {"00:00-00:00"}},         {"Mon", {"00:00-00:00"}},
                       {"1", {"09:00-10:00"}},  {"3x", {"09:00-10:00"}},         {"99999999999", {"00:00-00:00"}},
                       {"5", json::array()},    {"6", {5, "09:00-10:00", nullptr}}, {"4", "09:00-10:00"}};
    std::string error;
    ASSERT_TRUE(rig.evaluator.parseAllScheduleIdsFirst(documentWith({{"S", weekly("2025-01-01", "2025-12-31", days)}}),
                                                       error));
    // Keys are visited in byte order, so the last warning is Mon's.
    EXPECT_EQ(error, "Warning: Invalid day key 'Mon' (not a number)");
    // 2025-03-02 Sunday ... 2025-03-08 Saturday at 09:30: Monday, Wednesday ("3x") and Saturday.
    const std::vector<bool> expected = {false, true, false, true, false, false, true};
    for (int day = 0; day < 7; ++day) {
        // The dates run from 2 to 8 March, so one digit after the fixed zero is enough.
        const std::string utc = "2025-03-0" + std::to_string(2 + day) + "T09:30:00Z";
        EXPECT_EQ(inRange("S", utc), expected[static_cast<std::size_t>(day)]) << utc;
    }

    // In the document above, Mon's warning replaced the one for the overflowing key. Without Mon
    // that text remains, and Monday's range is kept beside the bad key. Just the start is
    // compared, as a varying part follows.
    std::string overflow;
    ASSERT_TRUE(rig.evaluator.parseAllScheduleIdsFirst(
        documentWith({{"S", weekly("2025-01-01", "2025-12-31", {{"99999999999", {"00:00-00:00"}}, {"1", {"09:00-10:00"}}})}}),
        overflow));
    EXPECT_EQ(overflow.rfind("Warning in day_time processing [parseAllScheduleIdsFirst:", 0), 0u) << overflow;
    EXPECT_TRUE(inRange("S", "2025-03-03T09:30:00Z"));
}

TEST_F(ScheduleTable, DatesRollOverAndBadDatesDropTheSchedule) {
    // Days up to 31 are accepted for any month and roll over, while month 13, day 32, year 1199
    // and plain text drop the schedule. The bad entries do not disturb Feb31 in the same document.
    ASSERT_TRUE(parse(documentWith({{"Feb31", weekly("2025-02-31", "2025-03-10", kWholeWeek)},
                                    {"Month13", weekly("2025-13-01", "2025-12-31", kWholeWeek)},
                                    {"Year1199", weekly("1199-01-01", "2025-12-31", kWholeWeek)},
                                    {"EndBad", weekly("2025-01-01", "2025-01-32", kWholeWeek)},
                                    {"NoDate", weekly("soon", "2025-12-31", kWholeWeek)}})));
    EXPECT_FALSE(inRange("Feb31", "2025-03-02T23:59:00Z"));
    EXPECT_TRUE(inRange("Feb31", "2025-03-03T00:00:00Z"));  // 31 February is 3 March
    EXPECT_TRUE(inRange("Feb31", "2025-03-10T23:59:00Z"));  // the whole end day
    EXPECT_FALSE(inRange("Feb31", "2025-03-11T00:00:00Z"));
    for (const char* dropped : {"Month13", "Year1199", "EndBad", "NoDate"}) {
        // False alone would prove little: had EndBad rolled over, it would have ended on 1
        // February and be out of range in June as well. The text shows that the schedule is not in
        // the table.
        rig.at("2025-06-02T12:00:00Z");
        std::string error;
        EXPECT_FALSE(rig.evaluator.evaluateScheduleClassificnIdFromHash(dropped, error));
        EXPECT_EQ(error, notFound(dropped));
    }
}

TEST_F(ScheduleTable, SchedulesOfTheWrongShapeAreDroppedSilently) {
    // The type must be an integer 1 or 2, so 1.0 and "1" are refused like 3. Good shows that the
    // rest of the table survives its neighbours.
    const json schedules = {
        {"Float", {{"duration_type", 1.0}}},
        {"Text", {{"duration_type", "1"}}},
        {"Three", {{"duration_type", 3}}},
        {"NoType", json::object()},
        {"Array", json::array({1})},
        {"DayTimeArray", {{"duration_type", 2}, {"start_date", "2025-01-01"}, {"end_date", "2025-12-31"}, {"day_time", json::array()}}},
        {"NumericDate", {{"duration_type", 2}, {"start_date", 20250101}, {"end_date", "2025-12-31"}, {"day_time", kWholeWeek}}},
        {"Good", {{"duration_type", 1}}},
    };
    std::string error;
    // Unlike a bad day key, a dropped schedule leaves no warning; the lookup below is where it
    // shows.
    EXPECT_TRUE(rig.evaluator.parseAllScheduleIdsFirst(documentWith(schedules), error));
    EXPECT_EQ(error, "");
    for (const auto& [id, unused] : schedules.items()) {
        std::string text;
        const bool found = rig.evaluator.evaluate_schedule_classificn_id(id, text);
        EXPECT_EQ(found, id == "Good") << id;
        EXPECT_EQ(text, id == "Good" ? "" : notFound(id)) << id;
    }
}

TEST_F(ScheduleTable, ParseRefusesAnyOtherPathAndEmptiesTheTable) {
    struct Row {
        json document;
        std::string error;
    };
    // The rows go down one level at a time, each breaking the next step of the path. The last has
    // a sound path but no schedules: that is also false, though without a text.
    const std::vector<Row> rows = {
        {nullptr, "ERROR: jsAll is null"},
        {json::array(), "ERROR: jsAll is not a JSON object, type: array"},
        {"text", "ERROR: jsAll is not a JSON object, type: string"},
        {json::object(), "ERROR: JSON missing 'CLASSIFICATIONS' key"},
        {{{"CLASSIFICATIONS", 5}}, "ERROR: 'CLASSIFICATIONS' is not an object, type: number"},
        {{{"CLASSIFICATIONS", json::object()}}, "ERROR: Classifications missing 'SCHEDULE_CLASSIFICATIONS' key"},
        {{{"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", "x"}}}},
         "ERROR: Schedule classifications is not an object, type: string"},
        {documentWith(json::object()), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.document.dump());
        // A good table is loaded first, so that the lookup of S afterwards can show that a refused
        // document clears it instead of leaving the old schedules in force.
        ASSERT_TRUE(parse(documentWith({{"S", {{"duration_type", 1}}}})));
        std::string error;
        EXPECT_FALSE(rig.evaluator.parseAllScheduleIdsFirst(row.document, error));
        EXPECT_EQ(error, row.error);
        std::string lookup;
        EXPECT_FALSE(rig.evaluator.evaluateScheduleClassificnIdFromHash("S", lookup));
        EXPECT_EQ(lookup, notFound("S"));
    }
}

TEST_F(ScheduleTable, AGroupIsInRangeWhenAnyOfItsSchedulesIs) {
    // B is in range at any time, and Never ended in 2020, long before the moment set below.
    const json schedules = {{"B", {{"duration_type", 1}}}, {"Never", weekly("2020-01-01", "2020-01-02", kWholeWeek)}};
    rig.at("2025-03-03T09:00:00Z");
    struct Row {
        json group;
        bool inRange;
        std::string error;
    };
    // An unknown id leaves its text behind, but the walk goes on to B and answers true, so a text
    // does not by itself mean false. An entry that is not a string ends the walk with an exception
    // caught inside, and the group is false even though B follows. An empty group is false.
    const std::vector<Row> rows = {
        {{"A", "B"}, true, notFound("A")},
        {{"Never", "B"}, true, ""},
        {{"Never"}, false, ""},
        {json::array(), false, ""},
        {{5, "B"}, false, "Exception in Func [evaluate_schedule_classificn_group_id:"},
        {"B", false,
         "json doesn't contain valid schedule classification_group id section in classification_group part! it must be "
         "array format []"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group.dump());
        const json document = documentWith(schedules, row.group);
        ASSERT_TRUE(parse(document));
        std::string error;
        EXPECT_EQ(rig.evaluator.evaluate_schedule_classificn_group_id("G", document, error), row.inRange);
        // Only as much of the text as the row gives is compared, because the exception text goes
        // on with a varying part.
        EXPECT_EQ(error.substr(0, row.error.size()), row.error);
        // An empty expectation would match any text in the comparison above, so it needs a check
        // of its own.
        if (row.error.empty()) {
            EXPECT_EQ(error, "");
        }
    }

    const json document = documentWith(schedules, {"B"});
    // A group that does not exist gives the same text as one that is not a list.
    std::string undefined;
    EXPECT_FALSE(rig.evaluator.evaluate_schedule_classificn_group_id("Undefined", document, undefined));
    EXPECT_EQ(undefined,
              "json doesn't contain valid schedule classification_group id section in classification_group part! it "
              "must be array format []");
    // Here the lookup itself throws inside the json library; the evaluator catches that and
    // appends the library's message to its usual text.
    std::string notAnObject;
    EXPECT_FALSE(rig.evaluator.evaluate_schedule_classificn_group_id(
        "G", json{{"CLASSIFICATION_GROUPS", json::array()}}, notAnObject));
    EXPECT_EQ(notAnObject.rfind(
                  "json doesn't contain valid schedule classification_group id section in classification_group part! "
                  "ERROR: [json.exception.type_error",
                  0),
              0u)
        << notAnObject;
}

TEST_F(ScheduleTable, TheDeviceControlGateFollowsThePolicysGroup) {
    // The schedules are parsed once, and the rows replace just the policies: the gate takes the
    // policy and its group from the document it is given, but the schedules from the table.
    json document = documentWith({{"B", {{"duration_type", 1}}}}, {"B"});
    ASSERT_TRUE(parse(document));
    struct Row {
        json policies;
        bool open;
        std::string error;
    };
    const std::string notFoundText = "device_control_policy or specified policy ID not found in JSON.";
    // A policy that exists but names no usable group is closed without a text, whether the id is
    // empty, a number or absent, or the policy is not an object. A text appears when the policy
    // itself is not found, or when the group it names is not.
    const std::vector<Row> rows = {
        {{{"P", {{"schedule_classification_group_id", "G"}}}}, true, ""},
        {{{"P", {{"schedule_classification_group_id", ""}}}}, false, ""},
        {{{"P", {{"schedule_classification_group_id", 7}}}}, false, ""},
        {{{"P", json::object()}}, false, ""},
        {{{"P", "G"}}, false, ""},
        {{{"Other", {{"schedule_classification_group_id", "G"}}}}, false, notFoundText},
        {json::array(), false, notFoundText},
        {{{"P", {{"schedule_classification_group_id", "Missing"}}}},
         false,
         "json doesn't contain valid schedule classification_group id section in classification_group part! it must be "
         "array format []"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.policies.dump());
        document["DEVICE_CONTROL_POLICY"] = row.policies;
        std::string error;
        EXPECT_EQ(rig.evaluator.evaluateDcSchedule(document, "P", error), row.open);
        EXPECT_EQ(error, row.error);
    }
    // A root that is not an object is treated as a policy that is not found.
    std::string error;
    EXPECT_FALSE(rig.evaluator.evaluateDcSchedule(json::array(), "P", error));
    EXPECT_EQ(error, notFoundText);
}

TEST_F(ScheduleTable, WeekdayMinuteAndDateFollowTheBackendsZoneNotTheMachines) {
    const char* before = std::getenv("TZ");
    // The value is copied, because a change to the environment may overwrite what getenv returned.
    const std::string tzBefore = before ? before : "<unset>";
    // Only 3 March, Monday 09:00-17:00.
    ASSERT_TRUE(parse(documentWith({{"S", weekly("2025-03-03", "2025-03-03", {{"1", {"09:00-17:00"}}})}})));
    struct Row {
        const char* utc;
        bool in;
    };
    // Kiritimati is 14 h ahead of UTC: Sunday 2 March 19:00 UTC is Monday 3 March 09:00 there.
    for (const Row& row : {Row{"2025-03-02T18:59:00Z", false}, Row{"2025-03-02T19:00:00Z", true},
                           Row{"2025-03-03T03:00:00Z", true}, Row{"2025-03-03T03:01:00Z", false},
                           Row{"2025-03-03T12:00:00Z", false}}) {
        // With 14 hours added, 18:59 on Sunday is 08:59 on Monday, 03:00 on Monday is 17:00 and
        // 03:01 is 17:01. The last row, Monday noon, would be in range by UTC, but there it is
        // already 02:00 on Tuesday.
        rig.at(row.utc, "Pacific/Kiritimati");
        std::string error;
        EXPECT_EQ(rig.evaluator.evaluateScheduleClassificnIdFromHash("S", error), row.in) << row.utc;
    }
    const char* after = std::getenv("TZ");
    // The zone must be applied without touching TZ, which is shared by the whole process.
    EXPECT_EQ(after ? after : "<unset>", tzBefore);
}

TEST_F(ScheduleTable, TheRememberedStateStartsUnknownAndResetsToIt) {
    // -1 means that no state has been recorded yet, which keeps it apart from a recorded flag such
    // as 1.
    EXPECT_EQ(rig.evaluator.getPrevScheduleFlag(), -1);
    rig.evaluator.setPrevScheduleFlag(1);
    EXPECT_EQ(rig.evaluator.getPrevScheduleFlag(), 1);
    rig.evaluator.resetPrevScheduleFlag();
    EXPECT_EQ(rig.evaluator.getPrevScheduleFlag(), -1);
}

// Any JSON type at any level: false or a text, never a throw, never a change to the document.
TEST_F(ScheduleTable, HostileDocumentsNeitherThrowNorChange) {
    // The values cover the JSON types. 4294967297 is 2^32 + 1, which would turn into 1, a valid
    // duration_type, if it were cut to 32 bits.
    const std::vector<json> values = {nullptr, true, -5, 4294967297u, 1.5, "x", json::array({1, "a"}), json::object()};
    // Sound as it stands and in range at the moment set below, so each variant differs from a
    // working document in one place.
    const json base = {
        {"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", {{"S", weekly("2025-01-01", "2025-12-31", {{"1", {"09:00-10:00"}}})}}}}},
        {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"G", {"S"}}}}}},
        {"DEVICE_CONTROL_POLICY", {{"P", {{"schedule_classification_group_id", "G"}}}}}};
    // The empty pointer replaces the whole document. The others reach each level the evaluator
    // reads, down to single list entries, so 16 places and 8 values give 128 documents.
    const std::vector<json::json_pointer> places = {
        json::json_pointer(""),
        json::json_pointer("/CLASSIFICATIONS"),
        json::json_pointer("/CLASSIFICATIONS/SCHEDULE_CLASSIFICATIONS"),
        json::json_pointer("/CLASSIFICATIONS/SCHEDULE_CLASSIFICATIONS/S"),
        json::json_pointer("/CLASSIFICATIONS/SCHEDULE_CLASSIFICATIONS/S/duration_type"),
        json::json_pointer("/CLASSIFICATIONS/SCHEDULE_CLASSIFICATIONS/S/start_date"),
        json::json_pointer("/CLASSIFICATIONS/SCHEDULE_CLASSIFICATIONS/S/day_time"),
        json::json_pointer("/CLASSIFICATIONS/SCHEDULE_CLASSIFICATIONS/S/day_time/1"),
        json::json_pointer("/CLASSIFICATIONS/SCHEDULE_CLASSIFICATIONS/S/day_time/1/0"),
        json::json_pointer("/CLASSIFICATION_GROUPS"),
        json::json_pointer("/CLASSIFICATION_GROUPS/SCHEDULE_CLASSIFICATION_GROUPS"),
        json::json_pointer("/CLASSIFICATION_GROUPS/SCHEDULE_CLASSIFICATION_GROUPS/G"),
        json::json_pointer("/CLASSIFICATION_GROUPS/SCHEDULE_CLASSIFICATION_GROUPS/G/0"),
        json::json_pointer("/DEVICE_CONTROL_POLICY"),
        json::json_pointer("/DEVICE_CONTROL_POLICY/P"),
        json::json_pointer("/DEVICE_CONTROL_POLICY/P/schedule_classification_group_id"),
    };
    rig.at("2025-03-03T09:30:00Z");
    for (const auto& place : places) {
        for (const json& value : values) {
            json document = base;
            document[place] = value;
            SCOPED_TRACE(place.to_string() + " = " + value.dump());
            // Taken after the replacement, so the comparison at the end covers what the three
            // calls did and not the change made here.
            const json untouched = document;
            std::string error;
            EXPECT_NO_THROW(rig.evaluator.parseAllScheduleIdsFirst(document, error));
            // This runs whether or not the parse succeeded, so the group and the gate are also
            // tried on a table that the parse has just emptied.
            EXPECT_NO_THROW(rig.evaluator.evaluate_schedule_classificn_group_id("G", document, error));
            EXPECT_NO_THROW(rig.evaluator.evaluateDcSchedule(document, "P", error));
            EXPECT_EQ(document, untouched);
        }
    }
}

}  // namespace
