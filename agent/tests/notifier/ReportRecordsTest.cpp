// The three records' defaults and their backend JSON.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notifier/ReportRecords.h"

namespace {

using nlohmann::json;
using notifier_records::cutAtCharacter;
using notifier_records::incidentJson;

// Checks how incident, event and recovery-key records turn into JSON: the exact text, the fallback
// for the source, the cut of long texts, and what invalid UTF-8 does to one record and to a list.
// Expectations compare either the dumped string, which also pins the key order, or single members.
// incidentJson takes the signed-in user as a callable, so a test passes a fixed name through this
// helper or a lambda that notes whether it was called. The tests share no state.
notifier_records::UserNameLookup user(std::string name) {
    return [name] { return name; };
}

TEST(ReportRecordsTest, ADefaultIncidentSerialisesInKeyOrderWithTheSignedInUserAsSource) {
    // nlohmann::json keeps object keys sorted, so dump() gives the same text whatever order the
    // members were set in, and an added, renamed or missing key shows up as a difference.
    EXPECT_EQ(incidentJson(ReportingInfo{}, user("alice")).dump(),
              R"({"action":0,"application_name":"-","channel":0,"destination":"-","detected_by":"-","endpoint":"-",)"
              R"("filename":"-","incident_time":"2022-01-01 23:12:00.1692+02:09","maximum_matches":0,"policy":"-",)"
              R"("report_type":1,"source":"alice","transaction_size":"-"})");
}

TEST(ReportRecordsTest, TheSourceFallsBackToTheSignedInUserOnlyWhenEmptyOrADash) {
    struct Case {
        std::string source, signedIn, sent;
        bool asked;
    };
    // With "-" and no signed-in user the record's own "-" goes out: an empty name from the lookup
    // replaces nothing.
    const std::vector<Case> cases = {
        {"-", "alice", "alice", true}, {"", "alice", "alice", true}, {"-", "", "-", true},
        {"", "", "", true},            {"bob", "alice", "bob", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("source '" + c.source + "', user '" + c.signedIn + "'");
        ReportingInfo record;
        record.source = c.source;
        // Stays false unless incidentJson calls the lookup. For "bob" it must still be false,
        // which shows the user is looked up only when the record has no source of its own.
        bool asked = false;
        const json object = incidentJson(record, [&] {
            asked = true;
            return c.signedIn;
        });
        EXPECT_EQ(object.at("source"), c.sent);
        EXPECT_EQ(asked, c.asked);
        EXPECT_FALSE(object.contains("ID"));
    }
}

TEST(ReportRecordsTest, TextsAreCutToAHundredBytesAtAWholeCharacter) {
    const std::string euro = "\xE2\x82\xAC";    // 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
    struct Case {
        const char* name;
        std::string text;
        std::size_t kept;
    };
    // The cut steps back to the start of a character that doesn't fit: after 97 letters the euro
    // sign fills bytes 98 to 100 and is kept, after 98 it would need byte 101, so only the 98
    // letters remain.
    const std::vector<Case> cases = {
        {"exactly 100", std::string(100, 'a'), 100},
        {"101", std::string(101, 'a'), 100},
        {"2-byte character across the cut", std::string(99, 'a') + "\xC3\xA9", 99},
        {"3-byte character ending at byte 100", std::string(97, 'a') + euro + "b", 100},
        {"3-byte character across the cut", std::string(98, 'a') + euro, 98},
        {"4-byte character across the cut", std::string(97, 'a') + emoji, 97},
        {"4-byte character starting at byte 101", std::string(100, 'a') + emoji, 100},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cutAtCharacter(c.text), c.text.substr(0, c.kept));
    }
}

TEST(ReportRecordsTest, WhichFieldsAreCutAndWhichGoWhole) {
    ReportingInfo record;
    const std::string longText(300, 'x');
    const std::string accented = std::string(99, 'a') + "\xC3\xA9";  // the cut would split the last character
    record.policy = std::string(101, 'p');
    record.destination = accented;
    record.source = accented;
    record.transaction_size = longText;
    record.detected_by = longText;
    record.application_name = longText;
    record.filename = longText;
    record.endpoint = longText;
    record.incident_time = longText;
    // The source here is neither empty nor a dash, so the empty name plays no part in the result.
    const json object = incidentJson(record, user(""));
    // Half a character left by a cut would be invalid UTF-8 and make the whole incident null, and
    // operator[] on a const null value throws, so the test stops here first.
    ASSERT_TRUE(object.is_object());
    EXPECT_EQ(object["policy"], std::string(100, 'p'));
    EXPECT_EQ(object["destination"], std::string(99, 'a'));
    EXPECT_EQ(object["source"], std::string(99, 'a'));
    for (const char* cut : {"transaction_size", "detected_by", "application_name"}) {
        EXPECT_EQ(object[cut].get<std::string>().size(), 100u) << cut;
    }
    for (const char* whole : {"filename", "endpoint", "incident_time"}) EXPECT_EQ(object[whole], longText) << whole;
}

TEST(ReportRecordsTest, AnIncidentWithInvalidUtf8IsNullAndStaysANullElementOfAList) {
    ReportingInfo bad;
    // The bytes FF and FE never occur in valid UTF-8.
    bad.filename = "/tmp/\xFF\xFE";
    EXPECT_TRUE(incidentJson(bad, user("alice")).is_null());

    ReportingInfo good;
    good.destination = "ok";
    // A null element holds the bad record's place, so the list keeps its length of 3 and the
    // positions of the good records around it.
    const json list = notifier_records::incidentListJson({good, bad, good}, user("alice"));
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["destination"], "ok");
    EXPECT_TRUE(list[1].is_null());
    EXPECT_EQ(list[2]["destination"], "ok");
}

TEST(ReportRecordsTest, EmptyListsAreEmptyArrays) {
    EXPECT_EQ(notifier_records::incidentListJson({}, user("")), json::array());
    EXPECT_EQ(notifier_records::eventListJson({}), json::array());
    EXPECT_EQ(notifier_records::recoveryKeyListJson({}), json::array());
}

TEST(ReportRecordsTest, EventAndRecoveryKeyObjectsCarryOnlyTheirMembers) {
    EXPECT_EQ(notifier_records::eventJson(EventInfo{}).dump(),
              R"({"category":"NA","detected_by":"detected_byDemo","endpoint":"NA","event_name":"NA",)"
              R"("event_time":"2022-01-01 23:12:00.1692+02:09","event_type":0,"userid":"NA"})");
    // The id is set to 7 to show that it doesn't reach the JSON.
    DiskRecoveryInfo key;
    key.id = 7;
    key.recovery_key = "K-1";
    EXPECT_EQ(notifier_records::recoveryKeyJson(key).dump(), R"({"endpoint":"NA","recovery_key":"K-1","source":"NA"})");
    EXPECT_EQ(notifier_records::recoveryKeyListJson({key, key}).size(), 2u);
}

TEST(ReportRecordsTest, OnlyTypesOneTwoAndFourAreShownOnTheDashboard) {
    // The brace form below turns a plain int into an enum with a fixed underlying type, so numbers
    // can be tried whether or not an enumerator has them.
    const std::vector<std::pair<int, bool>> cases = {{0, false}, {1, true}, {2, true}, {3, false}, {4, true}, {5, false}};
    for (const auto& [type, visible] : cases) {
        EXPECT_EQ(isReportTypeVisibleOnDashboard(REPORT_TYPE{type}), visible) << type;
    }
}

}  // namespace
