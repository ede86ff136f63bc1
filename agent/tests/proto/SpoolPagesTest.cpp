// Whole pages as the drain reads them: unreadable rows at the head do not hide the good ones,
// and every row is accounted for, either as a record or as passed over.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/EventJsonWriter.h"
#include "proto/SpoolPages.h"

namespace {

// Builds the stored text through the production writer, eventToJson and then storedText, so the
// reading tests meet the same shape that the agent stores. An empty uid is allowed and is used
// below to get an event without one.
std::string goodEventRow(const std::string& uid) {
    Edr::Event event;
    event.header.event_uid = uid;
    event.category = 1;
    return Edr::storedText(Edr::eventToJson(event));
}

TEST(SpoolPages, UnreadableRowsAheadOfGoodOnes) {
    // Each text fails in its own way: no text, text that does not parse, an object with nothing
    // but category 4, a pid given as a string, and an array in place of an object. The index is id
    // % 5, so id 1 takes "not json", id 5 takes the null text, and 150 rows use each text 30
    // times.
    const std::vector<std::optional<std::string>> badTexts = {
        std::nullopt, "not json", R"({"category":4})", R"({"category":1,"payload":{"pid":"12"}})", "[]"};
    std::vector<Edr::StoredRow> rows;
    std::vector<std::int64_t> badIds;
    for (std::int64_t id = 1; id <= 150; ++id) {
        rows.push_back({id, badTexts[static_cast<std::size_t>(id) % badTexts.size()]});
        badIds.push_back(id);
    }
    std::vector<std::int64_t> goodIds;
    // The good ids follow on from the bad ones, so the expected lists cannot overlap and a reader
    // that gave up early would return no records.
    for (std::int64_t id = 151; id <= 160; ++id) {
        rows.push_back({id, goodEventRow("evt-" + std::to_string(id))});
        goodIds.push_back(id);
    }

    const Edr::Page<Edr::Event> page = Edr::readEventPage(rows);

    ASSERT_EQ(page.records.size(), 10u);
    for (std::size_t i = 0; i < page.records.size(); ++i) {
        EXPECT_EQ(page.records[i].header.event_uid, "evt-" + std::to_string(goodIds[i]));
    }
    // rowIds runs parallel to records: entry i is the row that record i came from.
    EXPECT_EQ(page.rowIds, goodIds);
    EXPECT_EQ(page.passedOver, badIds);
}

TEST(SpoolPages, MixedRowsKeepRowOrderAndGiveRowIdsToEventsWithoutOne) {
    // Row -5 has no uid field and row 12 has an empty one; both get "rowid:" and the id, sign
    // included.
    const Edr::Page<Edr::Event> page = Edr::readEventPage({
        {-5, R"({"category":1})"},
        {2, "{"},
        {9, goodEventRow("kept")},
        {12, goodEventRow("")},
    });
    ASSERT_EQ(page.records.size(), 3u);
    EXPECT_EQ(page.records[0].header.event_uid, "rowid:-5");
    EXPECT_EQ(page.records[1].header.event_uid, "kept");
    EXPECT_EQ(page.records[2].header.event_uid, "rowid:12");
    EXPECT_EQ(page.rowIds, (std::vector<std::int64_t>{-5, 9, 12}));
    EXPECT_EQ(page.passedOver, std::vector<std::int64_t>{2});
}

TEST(SpoolPages, DirectivePage) {
    Edr::EventResponse directive;
    directive.command = Edr::Command::UNBLOCK;
    directive.event.category = 3;
    directive.event.payload = Edr::Network::Details{};
    // Rows 1 and 4 share this text, so their different uids can come from nothing but the row ids.
    // Row 3 parses and has a command but no event, which is why it is passed over.
    const std::string stored = Edr::storedText(Edr::directiveToJson(directive));

    const Edr::Page<Edr::EventResponse> page =
        Edr::readDirectivePage({{1, stored}, {2, std::nullopt}, {3, R"({"command":1})"}, {4, stored}});
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_EQ(page.records[0].command, Edr::Command::UNBLOCK);
    EXPECT_EQ(page.records[0].event.header.event_uid, "rowid:1");
    EXPECT_EQ(page.records[1].event.header.event_uid, "rowid:4");
    EXPECT_EQ(page.rowIds, (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(page.passedOver, (std::vector<std::int64_t>{2, 3}));
}

TEST(SpoolPages, EmptyPage) {
    const Edr::Page<Edr::Event> page = Edr::readEventPage({});
    EXPECT_TRUE(page.records.empty());
    EXPECT_TRUE(page.rowIds.empty());
    EXPECT_TRUE(page.passedOver.empty());
}

}  // namespace
