/*
 * Checks the translation between the backend's JSON and the app's own structures in both
 * directions, mostly through tables of raw bodies and expected values. On the way in, parseFeed()
 * turns a feed page into a FeedSnapshot, skipping bad campaigns with a line in its problems but
 * refusing a body that is broken as a whole. On the way out, respondItem() builds the report on
 * one campaign, respondBody() wraps a list of them, and parseRespond() matches the backend's
 * results to the items by index. quizResultToKit() then reshapes a verdict into what QuizResult
 * reads. The expected texts also fix the order of the members.
 */
#include <gtest/gtest.h>

#include "app/itsm/data/feed_wire.h"
#include "app/itsm/model/quiz_result.h"
#include "app/tests/fakes/qstring_printer.h"

#include <string>

namespace {

using jsonRead::Json;
using namespace std::chrono_literals;

// 16 MiB, passed to parseFeed() as the largest body it may accept.
constexpr std::size_t kPageCap = 16u * 1024 * 1024;

// The result is dereferenced unchecked, so the text has to be a valid date and time.
jsonRead::Instant at(const char* text) { return *jsonRead::parseDateTime(text); }

// Sets the two members that every report needs; the rest keep their defaults, so a test can see
// what is left out when nothing was given.
RespondItemInput input(const char* campaignId, const char* outcome) {
    RespondItemInput item;
    item.campaignId = campaignId;
    item.outcome = outcome;
    return item;
}

// Bytes that are not UTF-8 are written as the replacement character; with its default handler
// dump() would throw on them.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Uses EXPECT because ASSERT can't be used in a function that returns a value. If the body is
// refused, the test fails but goes on with an empty snapshot instead of reading an empty optional.
FeedSnapshot feedOf(const Json& body) {
    std::optional<FeedSnapshot> feed = parseFeed(body);
    EXPECT_TRUE(feed.has_value()) << body.dump();
    return feed.value_or(FeedSnapshot{});
}

FeedSnapshot feedWithCampaigns(Json campaigns) { return feedOf(Json{{"enabled", true}, {"campaigns", std::move(campaigns)}}); }

// A campaign whose rendering and trust encode to exactly `bytes`.
Json campaignOfSize(const std::string& id, std::size_t bytes) {
    // The frame is the encoded size of the rendering with an empty body, plus the 2 bytes of {}
    // that a missing trust counts as. For the id "edge" that is 23 + 2 = 25, and each x adds one
    // byte. The wanted size must not be below the frame, or the unsigned subtraction wraps round.
    const std::size_t frame = compact(Json{{"id", id}, {"body", ""}}).size() + compact(Json::object()).size();
    return Json{{"render_spec", {{"id", id}, {"body", std::string(bytes - frame, 'x')}}}};
}

// The branding version is the first argument and the feed revision the second, though they appear
// in the query the other way round. A stored branding version of 0 is sent; it is not the same as
// having none.
TEST(FeedQuery, SinceAlwaysBrandingOnlyWhenStored) {
    EXPECT_EQ(feedQuery(std::nullopt, std::nullopt), (FeedQuery{{"since", "0"}}));
    EXPECT_EQ(feedQuery(std::nullopt, 42), (FeedQuery{{"since", "42"}}));
    EXPECT_EQ(feedQuery(7, 42), (FeedQuery{{"since", "42"}, {"branding_since", "7"}}));
    EXPECT_EQ(feedQuery(0, std::nullopt), (FeedQuery{{"since", "0"}, {"branding_since", "0"}}));
}

// The choice between the body and its data member is made once for the whole feed: when data is
// used, its rev 3 counts and the outer rev 1 does not. An outer enabled of the wrong type still
// counts as present, so the body is refused and the valid one inside data is not tried.
TEST(ParseFeed, ReadsThroughDataOnlyWhenTheBodyLacksEnabled) {
    struct Row {
        const char* body;
        std::optional<bool> enabled;  // nothing: not a feed
        std::optional<std::int64_t> rev;
    };
    const Row rows[] = {
        {R"({"data":{"enabled":true,"rev":3}})", true, 3},
        {R"({"enabled":false,"rev":1,"data":{"enabled":true,"rev":3}})", false, 1},
        {R"({"rev":1,"data":{"enabled":true,"rev":3}})", true, 3},
        {R"({"enabled":true,"data":[1]})", true, std::nullopt},
        {R"({"data":{"enabled":"true"}})", std::nullopt, std::nullopt},
        {R"({"enabled":"yes","data":{"enabled":true}})", std::nullopt, std::nullopt},
        {R"({"data":"x"})", std::nullopt, std::nullopt},
        {R"({"enabled":1})", std::nullopt, std::nullopt},
        {R"({"enabled":null})", std::nullopt, std::nullopt},
        {R"([{"enabled":true}])", std::nullopt, std::nullopt},
        {R"("enabled")", std::nullopt, std::nullopt},
        {R"(null)", std::nullopt, std::nullopt},
        {R"({"enabled":true,"unchanged":true})", true, std::nullopt},
    };
    for (const Row& row : rows) {
        const std::optional<FeedSnapshot> feed = parseFeed(Json::parse(row.body));
        // Ends the test on a mismatch, which makes the two dereferences below valid.
        ASSERT_EQ(feed.has_value(), row.enabled.has_value()) << row.body;
        if (!feed) continue;
        EXPECT_EQ(feed->enabled, *row.enabled) << row.body;
        EXPECT_EQ(feed->rev, row.rev) << row.body;
    }
}

// Each body is either refused whole or read; there is no partial feed from text that is cut, too
// long, too deep or wrongly encoded.
TEST(ParseFeed, HostileBodiesAreNotAFeed) {
    const std::string valid = R"({"enabled":true,"campaigns":[{"render_spec":{"id":"a"}}]})";
    // Shows that the base text is a feed, so that the rows made from it fail because of their
    // damage.
    ASSERT_TRUE(parseFeed(valid, kPageCap).has_value());
    struct Row {
        const char* what;
        std::string body;
        std::size_t cap;
    };
    // The surrounding object is itself one level, so 64 brackets make a depth of 65. The row with
    // 100000 levels checks that depth is limited before a recursive reader could use up the stack.
    // A single bad byte in a name is enough to refuse the page.
    const Row rows[] = {
        {"empty", "", kPageCap},
        {"not JSON", "enabled: true", kPageCap},
        {"cut", valid.substr(0, valid.size() - 3), kPageCap},
        {"one byte over the cap", valid, valid.size() - 1},
        {"over the page cap", R"({"enabled":true,"pad":")" + std::string(kPageCap, 'p') + "\"}", kPageCap},
        {"nested 65", R"({"enabled":true,"x":)" + std::string(64, '[') + std::string(64, ']') + "}", kPageCap},
        {"nested 100000", R"({"enabled":true,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", kPageCap},
        {"invalid UTF-8", "{\"enabled\":true,\"user\":{\"first_name\":\"J\xff\xfe\"}}", kPageCap},
        {"overlong UTF-8", "{\"enabled\":true,\"x\":\"\xc0\xaf\"}", kPageCap},
        {"trailing text", valid + " {}", kPageCap},
    };
    for (const Row& row : rows) EXPECT_FALSE(parseFeed(row.body, row.cap).has_value()) << row.what;

    // Nesting of exactly 64 is still a feed.
    const std::string deepest = R"({"enabled":true,"x":)" + std::string(63, '[') + std::string(63, ']') + "}";
    // 63 brackets and the object around them make 64 levels, the deepest that is accepted.
    EXPECT_TRUE(parseFeed(deepest, kPageCap).has_value());
}

TEST(ParseFeed, CampaignEntries) {
    struct Row {
        const char* element;
        std::optional<const char*> id;  // nothing: skipped with the id line
        // The members from here on have defaults, so a row states just what it is about.
        std::int64_t rev = 0;
        int snoozeCount = 0;
        // Nothing means the backend gave no usable count, which is kept apart from a count of 0.
        std::optional<int> quizAttemptsUsed = std::nullopt;
        // JSON text of the expected trust; a trust that is missing or not an object comes out as
        // {}.
        const char* trust = "{}";
    };
    // The id comes from render_spec.id, trimmed, with campaign_id as the substitute when that is
    // missing or blank; two usable ids that differ rule the entry out. Numbers may be written as
    // 4.0 but not as "4". A snooze count is held within 0 to 10, so 25 gives 10, while 1e300 is no
    // usable integer and gives 0. A quiz count of 250 gives 100, but -1 gives nothing and not 0.
    const Row rows[] = {
        {R"({"render_spec":{"id":"a"}})", "a"},
        {R"({"campaign_id":"a","render_spec":{"id":"a","rev":4}})", "a", 4},
        {R"({"campaign_id":" a ","render_spec":{"id":"a\t"}})", "a"},
        {R"({"campaign_id":"a","render_spec":{}})", "a"},
        {R"({"campaign_id":"a","render_spec":{"id":"  "}})", "a"},
        {R"({"campaign_id":"a","render_spec":{"id":"b"}})", std::nullopt},
        {R"({"render_spec":{"id":7}})", std::nullopt},
        {R"({"campaign_id":7,"render_spec":{"id":"a"}})", "a"},
        {R"({"campaign_id":["a"],"render_spec":{}})", std::nullopt},
        {R"({"campaign_id":"a"})", std::nullopt},
        {R"({"campaign_id":"a","render_spec":"{}"})", std::nullopt},
        {R"("a")", std::nullopt},
        {R"(null)", std::nullopt},
        {R"({"render_spec":{"id":"a","rev":"4"}})", "a", 0},
        {R"({"render_spec":{"id":"a","rev":4.0}})", "a", 4},
        {R"({"render_spec":{"id":"a"},"delivery":{"snooze_count":25}})", "a", 0, 10},
        {R"({"render_spec":{"id":"a"},"delivery":{"snooze_count":-3}})", "a", 0, 0},
        {R"({"render_spec":{"id":"a"},"delivery":{"snooze_count":"2"}})", "a", 0, 0},
        {R"({"render_spec":{"id":"a"},"delivery":{"snooze_count":2.0}})", "a", 0, 2},
        {R"({"render_spec":{"id":"a"},"delivery":{"snooze_count":1e300}})", "a", 0, 0},
        {R"({"render_spec":{"id":"a"},"delivery":{"quiz_attempts_used":-1}})", "a", 0, 0, std::nullopt},
        {R"({"render_spec":{"id":"a"},"delivery":{"quiz_attempts_used":250}})", "a", 0, 0, 100},
        {R"({"render_spec":{"id":"a"},"delivery":{"quiz_attempts_used":0}})", "a", 0, 0, 0},
        {R"({"render_spec":{"id":"a"},"delivery":{"quiz_attempts_used":true}})", "a", 0, 0, std::nullopt},
        {R"({"render_spec":{"id":"a"},"delivery":[{"snooze_count":3}]})", "a", 0, 0},
        {R"({"render_spec":{"id":"a"},"trust":{"sender_team":"IT"}})", "a", 0, 0, std::nullopt, R"({"sender_team":"IT"})"},
        {R"({"render_spec":{"id":"a"},"trust":["IT"]})", "a"},
    };
    for (const Row& row : rows) {
        // Each element is alone in its list, which is why the problem line below has index 0.
        const FeedSnapshot feed = feedWithCampaigns(Json::array({Json::parse(row.element)}));
        if (!row.id) {
            EXPECT_TRUE(feed.campaigns.empty()) << row.element;
            EXPECT_EQ(feed.problems, std::vector<QString>{"campaigns[0]: missing or mismatched campaign_id / render_spec.id"})
                << row.element;
            continue;
        }
        ASSERT_EQ(feed.campaigns.size(), 1u) << row.element;
        const FeedCampaign& campaign = feed.campaigns.front();
        EXPECT_EQ(campaign.campaignId, QString::fromUtf8(*row.id)) << row.element;
        EXPECT_EQ(campaign.rev, row.rev) << row.element;
        EXPECT_EQ(campaign.snoozeCount, row.snoozeCount) << row.element;
        EXPECT_EQ(campaign.quizAttemptsUsed, row.quizAttemptsUsed) << row.element;
        EXPECT_EQ(campaign.trust, Json::parse(row.trust)) << row.element;
        // The rendering is handed on unchanged, even where its id is blank or has spaces that
        // campaignId has lost.
        EXPECT_EQ(campaign.renderSpec, Json::parse(row.element)["render_spec"]) << row.element;
        EXPECT_TRUE(feed.problems.empty()) << row.element;
    }
}

// A bad entry costs just itself: its neighbours are kept in their order.
TEST(ParseFeed, BadEntriesAreSkippedAndTheRestKept) {
    const Json campaigns = Json::array({
        Json{{"render_spec", {{"id", "first"}}}},
        Json{{"campaign_id", "x"}, {"render_spec", {{"id", "y"}}}},
        Json{{"render_spec", {{"id", "third"}}}},
    });
    const FeedSnapshot feed = feedWithCampaigns(campaigns);
    ASSERT_EQ(feed.campaigns.size(), 2u);
    EXPECT_EQ(feed.campaigns[0].campaignId, "first");
    EXPECT_EQ(feed.campaigns[1].campaignId, "third");
    // The index is the position in the backend's list, not in the list of kept campaigns.
    EXPECT_EQ(feed.problems, std::vector<QString>{"campaigns[1]: missing or mismatched campaign_id / render_spec.id"});

    // Not a list: no campaigns and nothing to describe.
    for (const char* notList : {R"({"a":{"render_spec":{"id":"a"}}})", R"("a")", "7", "null"}) {
        const FeedSnapshot other = feedWithCampaigns(Json::parse(notList));
        EXPECT_TRUE(other.campaigns.empty()) << notList;
        // A campaigns member of the wrong type is treated like an empty list, without a problem
        // line.
        EXPECT_TRUE(other.problems.empty()) << notList;
    }
}

TEST(ParseFeed, EntryOverOneMebibyteIsSkippedWithItsLine) {
    // The boundary, counted on the encoded rendering plus the encoded trust.
    EXPECT_EQ(feedWithCampaigns(Json::array({campaignOfSize("edge", kFeedEntryMaxBytes)})).campaigns.size(), 1u);
    // One byte more than the size accepted just above.
    const FeedSnapshot over = feedWithCampaigns(Json::array({campaignOfSize("edge", kFeedEntryMaxBytes + 1)}));
    EXPECT_TRUE(over.campaigns.empty());
    EXPECT_EQ(over.problems, std::vector<QString>{"campaigns[0]: entry over 1048576 bytes"});

    // Trust counts too.
    Json withTrust = campaignOfSize("t", kFeedEntryMaxBytes - 8);
    withTrust["trust"] = Json{{"a", "bcdef"}};  // {"a":"bcdef"}: 13 bytes, 11 more than {}
    // The entry was 8 bytes under the limit and grows by 11, so it ends up 3 bytes over. If trust
    // were left out of the count, it would be accepted.
    EXPECT_TRUE(feedWithCampaigns(Json::array({withTrust})).campaigns.empty());

    // A 2 MiB entry between two good ones, through the body's bytes.
    const Json body{{"enabled", true},
                    {"campaigns", Json::array({Json{{"render_spec", {{"id", "a"}}}}, campaignOfSize("big", 2u * 1024 * 1024),
                                               Json{{"render_spec", {{"id", "c"}}}}})}};
    // Goes through the text form this time. The body of over 2 MiB is well within the page cap, so
    // just the entry limit applies and the two small neighbours survive.
    const std::optional<FeedSnapshot> feed = parseFeed(compact(body), kPageCap);
    ASSERT_TRUE(feed.has_value());
    ASSERT_EQ(feed->campaigns.size(), 2u);
    EXPECT_EQ(feed->campaigns[0].campaignId, "a");
    EXPECT_EQ(feed->campaigns[1].campaignId, "c");
    EXPECT_EQ(feed->problems, std::vector<QString>{"campaigns[1]: entry over 1048576 bytes"});
}

// Both delay members follow one rule, so each value is put in both. Whole numbers from 0 up are
// taken, also when written as 300.0; anything else gives nothing.
TEST(ParseFeed, PollDelays) {
    struct Row {
        const char* value;
        std::optional<std::chrono::seconds> delay;
    };
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so it would come back changed if
    // integers were read through one. 18446744073709551615 doesn't fit in a signed 64-bit number
    // and is dropped, not wrapped to -1. A large delay is not shortened here; PollPolicy does
    // that.
    const Row rows[] = {
        {"-1", std::nullopt}, {"0", 0s},          {"300", 300s},         {"300.0", 300s},
        {"2.5", std::nullopt}, {"1e300", std::nullopt}, {"\"300\"", std::nullopt}, {"null", std::nullopt},
        {"9007199254740993", 9007199254740993s},  {"18446744073709551615", std::nullopt},
    };
    for (const Row& row : rows) {
        const Json value = Json::parse(row.value);
        const FeedSnapshot feed = feedOf(Json{{"enabled", true}, {"next_poll_s", value}, {"poll_jitter_s", value}});
        EXPECT_EQ(feed.nextPoll, row.delay) << row.value;
        EXPECT_EQ(feed.pollJitter, row.delay) << row.value;
    }
}

TEST(ParseFeed, BrandingAndLinkAllowList) {
    struct Row {
        const char* body;
        bool branding;
        // Nothing and an empty list are different answers, and the parser has to keep them apart.
        std::optional<std::vector<QString>> allowlist;
    };
    // Branding without a usable list gives an empty list, while a page with neither gives nothing.
    // A list may also come without branding. Its entries are trimmed, and blanks and values that
    // are not strings are dropped without a problem line.
    const Row rows[] = {
        {R"({"enabled":true,"branding":{"company_name":"Acme"}})", true, std::vector<QString>{}},
        {R"({"enabled":true})", false, std::nullopt},
        {R"({"enabled":true,"branding":"Acme"})", false, std::nullopt},
        {R"({"enabled":true,"branding":{},"link_allowlist":"a.com"})", true, std::vector<QString>{}},
        {R"({"enabled":true,"link_allowlist":[" a.com ","",5,null,"b.org"]})", false, std::vector<QString>{"a.com", "b.org"}},
        {R"({"enabled":true,"link_allowlist":[]})", false, std::vector<QString>{}},
    };
    for (const Row& row : rows) {
        const Json body = Json::parse(row.body);
        const FeedSnapshot feed = feedOf(body);
        EXPECT_EQ(feed.branding.has_value(), row.branding) << row.body;
        if (row.branding) {
            EXPECT_EQ(*feed.branding, body["branding"]) << row.body;
        }
        EXPECT_EQ(feed.linkAllowlist, row.allowlist) << row.body;
    }
}

// First gives a set of members the wrong type or range, then the right ones.
TEST(ParseFeed, WrongTypesFallBackToTheirDefaults) {
    const FeedSnapshot wrong = feedOf(Json::parse(R"({"enabled":true,"rev":"5","reset":1,"has_more":"true",
        "branding_version":1.5,"user":{"first_name":5},"tip_of_day_enabled":0,"support_rev":-2,"tombstones":{}})"));
    FeedSnapshot defaults;
    // Set by hand, because a readable body must carry it.
    defaults.enabled = true;
    // Comparing whole snapshots also catches a wrong value that ended up in some other member or
    // left a problem line.
    EXPECT_EQ(wrong, defaults);

    const FeedSnapshot right = feedOf(Json::parse(R"({"enabled":true,"rev":5,"reset":true,"has_more":true,
        "branding_version":2,"user":{"first_name":"  Ada "},"tip_of_day_enabled":false,"support_rev":0})"));
    EXPECT_EQ(right.rev, 5);
    EXPECT_TRUE(right.reset);
    EXPECT_TRUE(right.hasMore);
    EXPECT_EQ(right.brandingVersion, 2);
    EXPECT_EQ(right.firstName, "Ada");
    EXPECT_FALSE(right.tipOfDayEnabled);
    // 0 is a valid revision, whereas the -2 above was refused.
    EXPECT_EQ(right.supportRev, 0);
    // A user that is not an object gives no name, and the feed is still read.
    EXPECT_EQ(feedOf(Json::parse(R"({"enabled":true,"user":"Ada"})")).firstName, std::nullopt);
}

TEST(ParseFeed, Tombstones) {
    const FeedSnapshot feed = feedOf(Json::parse(R"({"enabled":true,"tombstones":[
        {"campaign_id":"a"},
        {"campaign_id":" b ","reason":" expired "},
        {"campaign_id":"c","reason":5},
        {"reason":"closed"},
        {"campaign_id":"  "},
        {"campaign_id":9},
        "d"
    ]})"));
    // The id is trimmed but the reason is kept as sent. A missing reason, or one that is not a
    // string, becomes "closed".
    EXPECT_EQ(feed.tombstones, (std::vector<FeedTombstone>{{"a", "closed"}, {"b", " expired "}, {"c", "closed"}}));
    // The four are the missing id, the blank one, the number and the bare string. Unlike those for
    // campaigns, these lines carry no index.
    EXPECT_EQ(feed.problems, std::vector<QString>(4, "tombstone without campaign_id"));
}

// One input with everything filled in is sent through each outcome, so a member that is missing
// from the item was left out because of the outcome and not for lack of a value.
TEST(RespondItem, MembersByOutcome) {
    RespondItemInput full = input("c", "");
    full.displayedAt = at("2025-01-31T08:00:00Z");
    full.completedAt = at("2025-01-31T08:01:00Z");
    full.latencyMs = 60000;
    full.answers = Json{{"q", 1}};
    full.comments = Json::object();
    full.elapsedS = 60;
    full.snoozeSeq = 2;
    full.attempt = 1;
    full.startedAt = at("2025-01-31T07:59:00Z");
    struct Row {
        const char* outcome;
        std::vector<std::string> members;
    };
    const std::vector<std::string> base = {"campaign_id", "outcome", "displayed_at"};
    // Puts the outcome's own members after the common ones. Order counts, as the lists are
    // compared as vectors.
    const auto with = [&base](std::initializer_list<const char*> more) {
        std::vector<std::string> members = base;
        members.insert(members.end(), more.begin(), more.end());
        return members;
    };
    const Row rows[] = {
        {"displayed", base},
        {"dismissed", base},
        {"snoozed", with({"snooze_seq"})},
        {"acknowledged", with({"completed_at", "latency_ms"})},
        {"opened", with({"completed_at", "latency_ms"})},
        {"quiz_finished", with({"completed_at", "latency_ms"})},
        {"submitted", with({"completed_at", "latency_ms", "answers"})},
        {"quiz_submitted", with({"completed_at", "latency_ms", "answers", "elapsed_s", "attempt", "started_at"})},
    };
    for (const Row& row : rows) {
        full.outcome = row.outcome;
        std::vector<std::string> members;
        // The item needs a name of its own: items() refers to the object it is called on, and a
        // temporary could be gone before the loop starts.
        const Json item = respondItem(full);
        for (const auto& [key, value] : item.items()) members.push_back(key);
        EXPECT_EQ(members, row.members) << row.outcome;
    }

    // The start time goes only with an attempt; nothing optional given leaves the defaults.
    RespondItemInput bare = input("c", "quiz_submitted");
    bare.startedAt = at("2025-01-31T07:59:00Z");
    // A quiz answer carries answers and elapsed_s even when none were given. The times and the
    // attempt are left out, and the start time goes with the attempt.
    EXPECT_EQ(compact(respondItem(bare)), R"({"campaign_id":"c","outcome":"quiz_submitted","answers":[],"elapsed_s":0})");
    // A snooze without a sequence number is sent as the first one.
    EXPECT_EQ(compact(respondItem(input("c", "snoozed"))),
              R"({"campaign_id":"c","outcome":"snoozed","snooze_seq":1})");
}

// Compares the whole body byte by byte, so a change in member order, number format or time format
// fails here even if the JSON means the same.
TEST(RespondBody, GoldenBytes) {
    // Completed before it was shown, latency and elapsed time over their caps, attempt 0.
    RespondItemInput quiz = input("c-1", "quiz_submitted");
    quiz.displayedAt = at("2025-01-31T08:05:09.123Z");
    // Lies 69.123 s before the display time, so the item sends the display time in both places:
    // completion is never reported earlier than display.
    quiz.completedAt = at("2025-01-31T08:04:00Z");
    // Cut to 2592000000 ms, which is 30 days. It also doesn't fit in a signed 32-bit number, so a
    // narrower type would show.
    quiz.latencyMs = 3000000000;
    // q2 stands before q1 and has to stay there. An answer of null is sent as a value, not
    // dropped.
    quiz.answers = Json::parse(R"({"q2":["b","a"],"q1":5,"q3":null})");
    // The comment on q1 keeps its spaces, since trimming serves just to detect blank ones. The
    // blank and the number are left out.
    quiz.comments = Json::parse(R"({"q1":"  nice ","q2":"   ","q3":7})");
    // Cut to 86400 s, one day.
    quiz.elapsedS = 90000;
    // Attempts are held within 1 to 100, so this is sent as 1, and the 250 further down as 100.
    quiz.attempt = 0;
    // A time with microseconds is written with six digits, one in whole milliseconds with three.
    quiz.startedAt = at("2025-01-31T08:00:00.000001Z");
    // Not a completion: no latency; the sequence over its cap.
    RespondItemInput snoozed = input("c-2", "snoozed");
    // Sent in UTC, so the hour drops from 01 to 00.
    snoozed.displayedAt = at("2025-02-01T01:00:00+01:00");
    snoozed.latencyMs = -5;
    snoozed.snoozeSeq = 42;
    RespondItemInput acknowledged = input("c-3", "acknowledged");
    acknowledged.completedAt = at("2025-02-01T10:00:00.2505Z");
    acknowledged.latencyMs = -7;
    // Text that is not UTF-8 is replaced, never thrown on; an attempt belongs to quizzes only.
    RespondItemInput submitted = input("c-4", "submitted");
    // The literal is split after the escape, because a b directly behind \xff would be read as a
    // further hex digit. The expected text is split for the same reason.
    submitted.answers = Json{{"q", std::string("a\xff" "b")}};
    submitted.attempt = 200;
    submitted.startedAt = at("2025-02-01T10:00:00Z");
    RespondItemInput lastAttempt = input("c-5", "quiz_submitted");
    lastAttempt.elapsedS = -1;
    lastAttempt.attempt = 250;
    std::vector<Json> items;
    // Pointers keep the loop from copying the inputs; the order here is the order of the items in
    // the body.
    for (const RespondItemInput* item : {&quiz, &snoozed, &acknowledged, &submitted, &lastAttempt}) {
        items.push_back(respondItem(*item));
    }

    const std::string expected =
        R"({"items":[)"
        R"({"campaign_id":"c-1","outcome":"quiz_submitted","displayed_at":"2025-01-31T08:05:09.123Z",)"
        R"("completed_at":"2025-01-31T08:05:09.123Z","latency_ms":2592000000,)"
        R"("answers":[{"question_id":"q2","value":["b","a"]},{"question_id":"q1","value":5,"comment":"  nice "},)"
        R"({"question_id":"q3","value":null}],"elapsed_s":86400,"attempt":1,"started_at":"2025-01-31T08:00:00.000001Z"},)"
        R"({"campaign_id":"c-2","outcome":"snoozed","displayed_at":"2025-02-01T00:00:00.000Z","snooze_seq":10},)"
        R"({"campaign_id":"c-3","outcome":"acknowledged","completed_at":"2025-02-01T10:00:00.250500Z","latency_ms":0},)"
        "{\"campaign_id\":\"c-4\",\"outcome\":\"submitted\",\"answers\":[{\"question_id\":\"q\",\"value\":\"a\xef\xbf\xbd"
        "b\"}]},"
        R"({"campaign_id":"c-5","outcome":"quiz_submitted","answers":[],"elapsed_s":0,"attempt":100})"
        "]}";
    EXPECT_EQ(compact(respondBody(std::move(items))), expected);
    // An empty batch still has its items member.
    EXPECT_EQ(compact(respondBody({})), R"({"items":[]})");
}

// The list is empty and not null in each case, even when comments are present. Both arguments are
// pointers and may be null.
TEST(AnswersToWire, NotAMapGivesNoAnswers) {
    const Json comments{{"q", "hi"}};
    for (const char* answers : {"null", "[]", R"(["q"])", R"("q")"}) {
        const Json value = Json::parse(answers);
        EXPECT_EQ(answersToWire(&value, &comments), Json::array()) << answers;
    }
    EXPECT_EQ(answersToWire(nullptr, nullptr), Json::array());
    const Json answers{{"q", true}};
    const Json notMap = Json::array({"hi"});
    // Comments in an unusable form are ignored and do not cost the answer.
    EXPECT_EQ(compact(answersToWire(&answers, &notMap)), R"([{"question_id":"q","value":true}])");
}

// The expected result of one item. The defaults let a row name just the members that matter to it.
struct ResultRow {
    RespondStatus status;
    std::optional<std::int64_t> code = std::nullopt;
    // The paths from the error list; entries without a path are passed over.
    std::vector<QString> errors = {};
    // True when a rejected item has error paths and they all name its times. One further path,
    // such as answers, makes it false, and so does an item that was accepted.
    bool refusedForWallClock = false;
};

// There is one result for each item sent, whatever the backend returns: an item without a usable
// answer gets the status retry.
TEST(ParseRespond, ResultsByIndex) {
    const ResultRow retry{RespondStatus::retry};
    const ResultRow ok{RespondStatus::ok};
    struct Row {
        const char* body;
        std::size_t count;
        std::vector<ResultRow> expected;
    };
    // A result without a usable index belongs to its position in the list, so {"index":"1"} in
    // first place goes to item 0. Of two results for one item the later wins; an index outside the
    // batch is ignored. Status 2xx is ok, 500 means retry, and 199, 300 and 422 mean rejected. If
    // result and status disagree, a sign of failure wins over ok. A status that is not a number
    // discards the result with its code.
    const Row rows[] = {
        {R"({"results":[{"index":0,"code":1},{"index":0,"code":2}]})", 2, {{RespondStatus::ok, 2}, retry}},
        {R"({"results":[{"index":0,"status":422,"errors":[{"path":"items[0].completed_at"}]}]})", 1,
         {{RespondStatus::rejected, std::nullopt, {"items[0].completed_at"}, true}}},
        {R"({"results":[{"status":422,"errors":[{"path":"items[0].displayed_at"},{"path":"items[0].started_at"},{"x":1},5]}]})", 1,
         {{RespondStatus::rejected, std::nullopt, {"items[0].displayed_at", "items[0].started_at"}, true}}},
        {R"({"results":[{"status":422,"errors":[{"path":"items[0].completed_at"},{"path":"items[0].answers"}]}]})", 1,
         {{RespondStatus::rejected, std::nullopt, {"items[0].completed_at", "items[0].answers"}, false}}},
        {R"({"results":[{"status":422,"errors":[]}]})", 1, {{RespondStatus::rejected}}},
        {R"({"results":[{"status":200,"errors":[{"path":"completed_at"}]}]})", 1, {{RespondStatus::ok, std::nullopt, {"completed_at"}}}},
        {R"({"results":[{"result":"error","status":200}]})", 1, {retry}},
        {R"({"results":[{"result":"rejected"}]})", 1, {{RespondStatus::rejected}}},
        {R"({"results":[{"result":"ok","status":500}]})", 1, {retry}},
        {R"({"results":[{"status":199}]})", 1, {{RespondStatus::rejected}}},
        {R"({"results":[{"status":300}]})", 1, {{RespondStatus::rejected}}},
        {R"({"results":[{"status":"500"}]})", 1, {retry}},
        {R"({"results":[{"status":null,"code":1},{"status":[200]}]})", 2, {retry, retry}},
        {R"({"results":[{}]})", 1, {ok}},
        {R"({"results":[{"index":1,"code":"7"},{"index":0,"code":7.0}]})", 2, {{RespondStatus::ok, 7}, ok}},
        {R"({"results":[5,{"code":1}]})", 2, {retry, {RespondStatus::ok, 1}}},
        {R"({"results":[{"index":"1","code":1}]})", 2, {{RespondStatus::ok, 1}, retry}},
        {R"({"results":[{"index":2},{"index":-1},{"index":1e300}]})", 2, {retry, retry}},
        {R"({"data":{"results":[{}]}})", 1, {ok}},
        {R"({"results":"x","data":{"results":[{}]}})", 1, {retry}},
        {R"({"results":{"0":{}}})", 1, {retry}},
        {R"([{"index":0}])", 1, {retry}},
        {R"(null)", 2, {retry, retry}},
        {R"({"results":[{}]})", 0, {}},
    };
    for (const Row& row : rows) {
        // The count comes from the caller, because the body can't be relied on to name each item.
        const std::vector<RespondResult> results = parseRespond(Json::parse(row.body), row.count);
        // Has to end the test, since the loop below indexes the row's list with the same
        // positions.
        ASSERT_EQ(results.size(), row.count) << row.body;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const ResultRow& expected = row.expected[i];
            EXPECT_EQ(results[i].status, expected.status) << row.body << " item " << i;
            EXPECT_EQ(results[i].code, expected.code) << row.body << " item " << i;
            EXPECT_EQ(results[i].errors, expected.errors) << row.body << " item " << i;
            EXPECT_EQ(results[i].refusedForWallClock(), expected.refusedForWallClock) << row.body << " item " << i;
        }
    }
}

// The second item has the same members with wrong types. Each of them gives nothing, and the item
// still has its place in the list.
TEST(ParseRespond, CarriesTheItemsFacts) {
    const std::vector<RespondResult> results = parseRespond(
        Json::parse(R"({"results":[{"result":"ok","snooze_count":3,"quiz_attempts_used":2,"quiz":{"score_pct":80,"passed":true}},
                                   {"result":5,"snooze_count":"3","quiz":{"passed":"yes"}}]})"),
        2);
    EXPECT_EQ(results[0].result, "ok");
    EXPECT_EQ(results[0].snoozeCount, 3);
    EXPECT_EQ(results[0].quizAttemptsUsed, 2);
    // Guards the dereference in the next check.
    ASSERT_TRUE(results[0].quiz.has_value());
    EXPECT_EQ((*results[0].quiz)["score_pct"], 80);
    EXPECT_EQ(results[1].result, std::nullopt);
    EXPECT_EQ(results[1].snoozeCount, std::nullopt);
    // A quiz whose passed is a string can't be used as a verdict and is left out whole.
    EXPECT_EQ(results[1].quiz, std::nullopt);
}

// Several of these bodies still contain a readable result for item 1. It must not be used: once
// the text is broken, no part of it counts, and the items stay open for another attempt.
TEST(ParseRespond, HostileBodiesLeaveEveryItemToRetry) {
    const std::string valid = R"({"results":[{"index":0},{"index":1}]})";
    const std::size_t cap = 2u * 1024 * 1024;
    // The undamaged body marks item 1 as ok, so the retries below come from the damage.
    ASSERT_EQ(parseRespond(valid, 2, cap)[1].status, RespondStatus::ok);
    // The bodies are, in order: cut by two bytes, nested too deeply, holding a surrogate encoded
    // as UTF-8, which is invalid, longer than the cap, and empty.
    const std::string rows[] = {
        valid.substr(0, valid.size() - 2),
        R"({"results":[{"index":0,"x":)" + std::string(70, '[') + std::string(70, ']') + "},{\"index\":1}]}",
        "{\"results\":[{\"index\":0,\"result\":\"\xed\xa0\x80\"},{\"index\":1}]}",
        R"({"results":[{"index":0},{"index":1}],"pad":")" + std::string(cap, ' ') + "\"}",
        "",
    };
    for (const std::string& body : rows) {
        const std::vector<RespondResult> results = parseRespond(body, 2, cap);
        ASSERT_EQ(results.size(), 2u);
        // A default result stands for "no answer", so the comparison also shows that no code,
        // error or count leaked in from the body.
        for (const RespondResult& result : results) EXPECT_EQ(result, RespondResult{}) << body.substr(0, 80);
    }
}

// A verdict is usable in two forms: with a numeric score and a boolean passed, or without a score
// when passed and final are both false. The second is an interim answer and gives a short kit
// without percentages.
TEST(QuizResultToKit, Verdicts) {
    struct Row {
        const char* verdict;
        std::optional<const char*> kit;  // compact, in member order
    };
    // Scores are rounded and held within 0 to 100: 66.6 gives 67 and 1e300 gives 100. A pass_pct
    // or timed_out of the wrong type becomes 0 or false. In the long row the entry 5 is skipped,
    // so total is 2, and correct_count is 1 because the text "true" doesn't count as true,
    // although it is handed on. A max_attempts of "3" becomes null, while a wrongly typed attempt
    // or max_points is left out.
    const Row rows[] = {
        {R"({"passed":false,"final":false})", R"({"passed":false,"questions":[],"final":false})"},
        {R"({"passed":false,"final":false,"score_pct":"40"})", R"({"passed":false,"questions":[],"final":false})"},
        {R"({"passed":true,"final":false})", std::nullopt},
        {R"({"passed":false})", std::nullopt},
        {R"({"passed":false,"final":"false"})", std::nullopt},
        {R"({"score_pct":80})", std::nullopt},
        {R"({"score_pct":80,"passed":"true"})", std::nullopt},
        {R"({"score_pct":"80","passed":true})", std::nullopt},
        {R"({"score_pct":null,"passed":true})", std::nullopt},
        {R"(["passed"])", std::nullopt},
        {R"(null)", std::nullopt},
        {R"({"score_pct":66.6,"passed":true})", R"({"score_pct":67,"passed":true,"pass_pct":0,"timed_out":false,"questions":[]})"},
        {R"({"score_pct":250,"passed":true,"pass_pct":"70","timed_out":1})",
         R"({"score_pct":100,"passed":true,"pass_pct":0,"timed_out":false,"questions":[]})"},
        {R"({"score_pct":-5,"passed":false,"pass_pct":70.0,"timed_out":true})",
         R"({"score_pct":0,"passed":false,"pass_pct":70,"timed_out":true,"questions":[]})"},
        {R"({"score_pct":1e300,"passed":true})", R"({"score_pct":100,"passed":true,"pass_pct":0,"timed_out":false,"questions":[]})"},
        {R"({"final":true,"retake_allowed":false,"max_attempts":"3","attempts_used":2.0,"attempt":"2","points":3,"max_points":"4",
             "correct_answers":[{"question_id":"q1","answered_correctly":true,"correct":["a"]},{"question_id":"q2","answered_correctly":"true"},5],
             "timed_out":false,"passed":true,"score_pct":50})",
         R"({"score_pct":50,"passed":true,"pass_pct":0,"timed_out":false,"correct_count":1,"total":2,"points":3,)"
         R"("questions":[{"question_id":"q1","correct":true,"correct_answer":["a"]},)"
         R"({"question_id":"q2","correct":"true","correct_answer":null}],)"
         R"("attempts_used":2,"max_attempts":null,"retake_allowed":false,"final":true})"},
        {R"({"score_pct":50,"passed":true,"correct_answers":"q1","max_attempts":3})",
         R"({"score_pct":50,"passed":true,"pass_pct":0,"timed_out":false,"questions":[],"max_attempts":3})"},
    };
    for (const Row& row : rows) {
        const Json verdict = Json::parse(row.verdict);
        const std::optional<Json> kit = quizResultToKit(&verdict);
        // Both sides must agree on whether there is a kit before the text is compared.
        ASSERT_EQ(kit.has_value(), row.kit.has_value()) << row.verdict;
        if (kit) {
            EXPECT_EQ(compact(*kit), *row.kit) << row.verdict;
        }
    }
}

// Joins the two halves: what quizResultToKit() writes has to be what QuizResult::fromJson() reads.
// A member renamed on one side alone would pass the table above but fail here.
TEST(QuizResultToKit, TheQuizModelReadsTheKit) {
    const Json interim = Json::parse(R"({"passed":false,"final":false})");
    const std::optional<Json> interimKit = quizResultToKit(&interim);
    ASSERT_TRUE(interimKit.has_value());
    const std::optional<QuizResult> notScored = QuizResult::fromJson(&*interimKit);
    ASSERT_TRUE(notScored.has_value());
    // The interim kit has no score, and the model must show that and not treat it as a score of 0.
    EXPECT_FALSE(notScored->scored);
    EXPECT_EQ(notScored->isFinal, false);

    const Json graded = Json::parse(R"({"score_pct":50,"passed":true,"pass_pct":40,"correct_answers":[
        {"question_id":"q1","answered_correctly":true,"correct":{"option_ids":["a"]}},
        {"question_id":"q2","answered_correctly":false}]})");
    const std::optional<Json> gradedKit = quizResultToKit(&graded);
    ASSERT_TRUE(gradedKit.has_value());
    const std::optional<QuizResult> result = QuizResult::fromJson(&*gradedKit);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->scorePct, 50);
    EXPECT_EQ(result->passPct, 40);
    // The verdict has no counts of its own; 1 and 2 are derived from its two answers, and the
    // summary text below is built on them.
    EXPECT_EQ(result->correctCount, 1);
    EXPECT_EQ(result->total, 2);
    ASSERT_EQ(result->questions.size(), 2u);
    EXPECT_EQ(result->questions[0].questionId, "q1");
    // The second question has no correct answer attached, which must not stop it from being read.
    EXPECT_FALSE(result->questions[1].correct);
    EXPECT_EQ(result->summary(), "1 of 2 correct");
}

}  // namespace
