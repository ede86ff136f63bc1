// The directive half of the spool on a real SQLite file: rows of ResponseEvent written, read back,
// deleted by event and by row id; and the ResponseAck table that keeps each action id's outcome.

#include "SpoolRig.h"
#include "proto/EventJsonWriter.h"

namespace {

using edrtest::SpoolFile;
using edrtest::SpoolTest;

// Drives the directive and acknowledgement tables of the spool through the fixture's spool_, and
// looks behind it with SpoolFile, a second way into the same database file. That second way checks
// stored rows and plants rows the spool itself would not write. The spool works only after
// openSpool(); until then calls fail. The expected row ids rely on each test starting from an
// empty table, where ids count up from 1.
Edr::EventResponse blockOf(const std::string& uid, const std::string& actionId) {
    Edr::EventResponse directive;
    directive.command = Edr::Command::BLOCK;
    directive.event = edrtest::processEvent(uid);
    directive.action_id = actionId;
    directive.org_id = "acme";
    directive.sign_key_id = "k1";
    directive.signature = "sig";
    directive.expires_at_ms = 99;
    directive.cursor = 7;
    directive.target_kind = "pid";
    directive.target_ref = "100";
    directive.expected_proc_name = "tool";
    directive.expected_created_time = 5;
    directive.triggering_event = "raw";
    directive.systemIsolate = true;
    return directive;
}

void insertDirectiveRows(SpoolFile& file, const std::vector<std::string>& details) {
    for (const std::string& text : details) {
        std::string quoted;
        // A single quote is doubled because the text goes into an SQL literal: it's becomes it''s.
        for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        file.exec("INSERT INTO ResponseEvent (incident_time, Details) VALUES ('t', '" + quoted + "');");
    }
}

// blockOf fills fields beyond the nine stored keys, such as cursor 7 and expiry 99, so their
// return as 0 or empty proves that they were not stored. A directive read back from the spool
// therefore carries no signature.
TEST_F(SpoolTest, DirectiveRowsKeepTheNineKeysAndReadBackWithoutTheRest) {
    openSpool();
    const Edr::EventResponse stored = blockOf("u1", "a1");
    ASSERT_TRUE(spool_.addToDb(stored));
    SpoolFile file(path_);
    const auto details = file.column("SELECT Details FROM ResponseEvent;");
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0], Edr::storedText(Edr::directiveToJson(stored)));
    // Offset 1 is right behind the opening brace, so action_id is the first key of the stored
    // text.
    EXPECT_EQ(details[0].find("\"action_id\""), 1u);

    std::vector<std::int64_t> rowIds;
    std::string err;
    const auto read = spool_.getRecordsForEventsResponse(10, rowIds, err);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(err, "");
    EXPECT_EQ(rowIds, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(read[0].action_id, "a1");
    EXPECT_EQ(read[0].command, Edr::Command::BLOCK);
    EXPECT_TRUE(read[0].systemIsolate);
    EXPECT_EQ(read[0].event.header.event_uid, "u1");
    EXPECT_EQ(read[0].expires_at_ms, 0);
    EXPECT_EQ(read[0].cursor, 0);
    EXPECT_EQ(read[0].signature, "");
    EXPECT_EQ(read[0].expected_proc_name, "");
    EXPECT_EQ(read[0].expected_created_time, 0);

    EXPECT_TRUE(spool_.addToDb(std::vector<Edr::EventResponse>{blockOf("u2", "a2"), blockOf("u3", "a3")}));
    EXPECT_EQ(file.count("ResponseEvent"), 3);
    // Rows added by one call share one time; Id > 1 leaves out the row of the earlier call.
    EXPECT_EQ(file.column("SELECT COUNT(DISTINCT incident_time) FROM ResponseEvent WHERE Id > 1;").at(0), "1");
    std::vector<Edr::EventResponse> all;
    EXPECT_TRUE(spool_.getEventResponse(all, err));
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(spool_.createJsonObjFromStruct(all).size(), 3u);
}

TEST_F(SpoolTest, DirectiveReadsOfAClosedOrEmptyAsk) {
    std::string err;
    EXPECT_TRUE(spool_.getRecordsForEventsResponse(5, err).empty());
    EXPECT_EQ(err, "DB not open");
    EXPECT_FALSE(spool_.addToDb(blockOf("u", "a")));
    EXPECT_FALSE(spool_.deleteEventResponse(blockOf("u", "a")));
    openSpool();
    ASSERT_TRUE(spool_.addToDb(blockOf("u", "a")));
    // Asking for no rows is not a failure: the earlier "DB not open" has to be cleared from err.
    EXPECT_TRUE(spool_.getRecordsForEventsResponse(0, err).empty());
    EXPECT_EQ(err, "");
}

TEST_F(SpoolTest, UnreadableDirectiveRowsArePassedOverAndStay) {
    openSpool();
    SpoolFile file(path_);
    Edr::EventResponse noUid = blockOf("", "b");
    const std::string good = Edr::storedText(Edr::directiveToJson(blockOf("u1", "a")));
    const std::string noUidText = Edr::storedText(Edr::directiveToJson(noUid));
    auto withCategory = [&](int category) {
        nlohmann::json value = Edr::directiveToJson(blockOf("c", "c"));
        value["event"]["category"] = category;
        return value.dump();
    };
    auto commandText = [&] {
        nlohmann::json value = Edr::directiveToJson(blockOf("d", "d"));
        value["command"] = "1";
        return value.dump();
    };
    // The order fixes the row ids: the six unreadable texts take 1 to 6, the good one 7 and the
    // one without a uid 8.
    insertDirectiveRows(file, {"not json", "[1,2]", commandText(), withCategory(0), withCategory(4), withCategory(9),
                               good, noUidText});
    std::vector<std::int64_t> rowIds;
    std::string err;
    const auto read = spool_.getRecordsForEventsResponse(100, rowIds, err);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(rowIds, (std::vector<std::int64_t>{7, 8}));
    EXPECT_EQ(read[0].event.header.event_uid, "u1");
    // A directive stored without an event uid is given one made from its row id.
    EXPECT_EQ(read[1].event.header.event_uid, "rowid:8");
    EXPECT_EQ(file.count("ResponseEvent"), 8);
}

TEST_F(SpoolTest, DeleteByEventTakesEveryRowOfThatEvent) {
    openSpool();
    SpoolFile file(path_);
    insertDirectiveRows(file, {"not json"});
    ASSERT_TRUE(spool_.addToDb(blockOf("u1", "a")));
    ASSERT_TRUE(spool_.addToDb(blockOf("u1", "a")));
    ASSERT_TRUE(spool_.addToDb(blockOf("u2", "b")));
    // Differs from the stored rows in command and action id, so the deletion of rows 2 and 3 shows
    // that neither takes part in the match. The unreadable row 1 stays.
    Edr::EventResponse unblock = blockOf("u1", "c");
    unblock.command = Edr::Command::UNBLOCK;
    EXPECT_TRUE(spool_.deleteEventResponse(unblock));
    EXPECT_EQ(file.column("SELECT Id FROM ResponseEvent ORDER BY Id;"), (std::vector<std::string>{"1", "4"}));
    EXPECT_FALSE(spool_.deleteEventResponse(unblock));          // nothing left of u1
    EXPECT_FALSE(spool_.deleteEventResponse(blockOf("", "x")));  // no uid: nothing deleted
    // One found and one not: the found rows go, the result says not all.
    EXPECT_FALSE(spool_.deleteRecords(std::vector<Edr::EventResponse>{blockOf("u2", "b"), blockOf("u9", "z")}));
    EXPECT_EQ(file.count("ResponseEvent"), 1);
    // With nothing to delete, everything asked for is gone, which counts as success.
    EXPECT_TRUE(spool_.deleteRecords(std::vector<Edr::EventResponse>{}));
}

TEST_F(SpoolTest, DeleteDirectiveRowsByIdInChunks) {
    openSpool();
    std::vector<Edr::EventResponse> many;
    for (int i = 0; i < 1001; ++i) many.push_back(blockOf("u" + std::to_string(i), "a"));
    ASSERT_TRUE(spool_.addToDb(many));
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= 1001; ++id) ids.push_back(id);
    std::string err;
    EXPECT_TRUE(spool_.deleteRecordsResponseByRowIds(ids, err)) << err;
    SpoolFile file(path_);
    EXPECT_EQ(file.count("ResponseEvent"), 0);
    ASSERT_TRUE(spool_.addToDb(blockOf("u", "a")));
    // The new row has id 1002 although the table was empty, so ids are not reused and an id read
    // earlier cannot come to mean a newer row. 5000 matches nothing, which gives 1 of 2.
    EXPECT_FALSE(spool_.deleteRecordsResponseByRowIds({1002, 5000}, err));
    EXPECT_EQ(err, "deleted 1 of 2 rows");
}

TEST_F(SpoolTest, ActionIdsAreClaimedOnceAndKeepTheirOutcomeAcrossReopening) {
    openSpool();
    EventLogging::StoredAck previous;
    std::string err;
    EXPECT_EQ(spool_.claimAction("a1", previous, err), EventLogging::Claim::Claimed);
    EXPECT_EQ(spool_.claimAction("a1", previous, err), EventLogging::Claim::Repeat);
    // Status 0 marks an action that was claimed but has no outcome yet.
    EXPECT_EQ(previous.status, 0);
    ASSERT_TRUE(spool_.recordAck({"a1", 4, "org mismatch", 1234}, err)) << err;
    EXPECT_EQ(spool_.claimAction("a2", previous, err), EventLogging::Claim::Claimed);

    EventLogging reopened(client_, clock_);
    ASSERT_TRUE(reopened.init(path_, err)) << err;
    EXPECT_EQ(reopened.claimAction("a1", previous, err), EventLogging::Claim::Repeat);
    EXPECT_EQ(previous.status, 4);
    EXPECT_EQ(previous.error, "org mismatch");
    EXPECT_EQ(previous.ackedAtMs, 1234);
    std::size_t failed = 0;
    // Only a2 is still at status 0, so it alone becomes 2 with the given text; a1 keeps its
    // recorded 4.
    ASSERT_TRUE(reopened.failUnfinishedClaims("interrupted", 99, failed, err));
    EXPECT_EQ(failed, 1u);
    const auto a2 = reopened.storedAck("a2");
    ASSERT_TRUE(a2.has_value());
    EXPECT_EQ(a2->status, 2);
    EXPECT_EQ(a2->error, "interrupted");
    EXPECT_EQ(reopened.storedAck("a1")->status, 4);
    EXPECT_FALSE(reopened.storedAck("none").has_value());

    EventLogging closed(client_, clock_);
    // Failed is kept apart from Repeat, so a caller can tell a spool that is not open from an
    // action already seen.
    EXPECT_EQ(closed.claimAction("a3", previous, err), EventLogging::Claim::Failed);
    EXPECT_EQ(err, "DB not open");
}

}  // namespace
