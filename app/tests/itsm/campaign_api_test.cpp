// The campaign API against the campaign routes of the stand-in: feed pages, report batches and
// their account check, and the logo's address and content checks.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "CampaignBackend.h"
#include "app/itsm/data/campaign_api.h"
#include "app/tests/itsm/itsm_http_rig.h"

namespace {

using zeph::testing::CampaignBackend;
using zeph::testing::FeedPage;
using zeph::testing::ItemVerdict;

// The parse result is dereferenced without a check, so the text passed in must be a date-time that
// parses.
jsonRead::Instant at(const char* text) { return *jsonRead::parseDateTime(text); }

// The default account, 7:12, is the one the signed-in rig accepts: batches that keep it are sent,
// while 7:13 or no account makes respond() refuse. A test passes the last argument just to leave
// that account.
OutboxEntry entry(const char* eventId, const char* campaignId, ItsmReport report, const char* occurredAt,
                  std::optional<QString> account = QStringLiteral("7:12")) {
    OutboxEntry made;
    made.eventId = eventId;
    made.campaignId = campaignId;
    made.report = report;
    made.occurredAt = at(occurredAt);
    made.account = std::move(account);
    return made;
}

// toHex() gives lower-case digits, so the tests that want an upper-case digest call toUpper() on
// the result.
QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The eight-byte PNG signature is followed by filler because logoMatches() refuses a signature
// with nothing after it. The bytes are not a decodable image; the checks here look at the leading
// bytes, the size and the digest.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'p');
const QByteArray kJpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(100, 'j');
// A GIF serves as the well-formed but unaccepted format: its digest is computed correctly in the
// tests, so a refusal can come from the leading bytes alone.
const QByteArray kGif = QByteArray("GIF89a") + QByteArray(100, 'g');

class CampaignApiTest : public ItsmHttpTest {
protected:
    // makeClient() has to run first, because the API object is built from the client it creates.
    CampaignApiTest() {
        makeClient();
        api.emplace(*client);
    }

    // Turns both endings of a call into one value. QFuture::result() rethrows the exception stored
    // in the future, and an ItsmHttpException is returned as the second alternative, so a test can
    // assert on either without its own try block. Exceptions of other types pass through and fail
    // the test.
    template <class T>
    std::variant<T, ItsmHttpException> outcome(QFuture<T> future) {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 30s));
        try {
            return future.result();
        } catch (const ItsmHttpException& failure) {
            return failure;
        }
    }

    // standIn belongs to the base class and so already exists when this member is initialised.
    // Members are initialised before the constructor body, so this is also in place before the
    // client is made.
    CampaignBackend campaigns{standIn};
    // Optional because the client it needs does not exist until the constructor body runs.
    std::optional<CampaignApi> api;
};

TEST_F(CampaignApiTest, AFeedPageIsFetchedWithItsQueryAndCap) {
    FeedPage page;
    page.rev = 5;
    page.hasMore = true;
    page.campaigns = {zeph::testing::noticeCampaign("c-1", 3)};
    page.tombstones = {{"c-0", "expired"}};
    page.nextPollS = 90;
    campaigns.setPages({page});

    // The first argument is the branding revision and the second the feed revision, the reverse of
    // their order in the query. The two numbers differ so that a swap would show: 4 becomes
    // branding_since=4 and 17 becomes since=17.
    const auto got = outcome(api->fetchFeed(4, 17));

    // The streamed std::get is evaluated only when the assertion fails, which is when the variant
    // does hold the exception. Evaluated on success it would throw std::bad_variant_access.
    ASSERT_TRUE(std::holds_alternative<FeedSnapshot>(got)) << std::get<ItsmHttpException>(got).toString().toStdString();
    const FeedSnapshot& feed = std::get<FeedSnapshot>(got);
    EXPECT_EQ(feed.rev, 5);
    EXPECT_TRUE(feed.hasMore);
    ASSERT_EQ(feed.campaigns.size(), 1u);
    EXPECT_EQ(feed.campaigns[0].campaignId, "c-1");
    EXPECT_EQ(feed.tombstones, (std::vector<FeedTombstone>{{"c-0", "expired"}}));
    EXPECT_EQ(feed.nextPoll, 90s);
    const auto request = standIn.requestsTo("GET", kFeed).at(0);
    EXPECT_EQ(request.query, "since=17&branding_since=4");
}

TEST_F(CampaignApiTest, AnAnswerThatIsNoFeedIsABadResponse) {
    struct Row {
        const char* name;
        Reply reply;
    };
    // Three kinds of unusable body: no JSON at all, an object lacking the enabled flag, and JSON
    // of the wrong type. They must end in the same message, and the exception keeps the HTTP
    // status 200 although the call failed.
    const Row rows[] = {
        {"empty", Reply::json(200, "")},
        {"no enabled flag", Reply::json(200, R"({"campaigns":[]})")},
        {"a list", Reply::json(200, "[]")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        campaigns.queueFeedReplies({row.reply});
        const auto got = outcome(api->fetchFeed(std::nullopt, std::nullopt));
        ASSERT_TRUE(std::holds_alternative<ItsmHttpException>(got));
        EXPECT_EQ(std::get<ItsmHttpException>(got).toString(), "ItsmHttpException(badResponse: feed body is not a feed)");
        EXPECT_EQ(std::get<ItsmHttpException>(got).status(), 200);
    }
}

TEST_F(CampaignApiTest, AFeedPageOverItsCapIsRefusedAfterDraining) {
    settings["feed"] = Json{{"max_page_bytes", 262144}};
    FeedPage page;
    // The text alone is as long as the cap of 262144, so the JSON around it takes the page over
    // the limit.
    page.campaigns = {zeph::testing::noticeCampaign("c-1", 1, std::string(262144, 't'))};
    campaigns.setPages({page});
    // Queued replies are used up before the set page is served, which gives the three rounds their
    // order. Both queued bodies are one byte over the cap; the first declares its length and the
    // second does not, so the limit has to hold while reading as well as on the header.
    campaigns.queueFeedReplies({Reply::text(200, std::string(262145, ' ')), Reply::text(200, std::string(262145, ' ')).withoutLength()});

    for (const char* name : {"declared", "undeclared", "a real page"}) {
        SCOPED_TRACE(name);
        const auto got = outcome(api->fetchFeed(std::nullopt, std::nullopt));
        ASSERT_TRUE(std::holds_alternative<ItsmHttpException>(got));
        EXPECT_EQ(std::get<ItsmHttpException>(got).toString(), "ItsmHttpException(badResponse: body over 262144 bytes)");
    }
    const auto requests = standIn.requestsTo("GET", kFeed);
    ASSERT_EQ(requests.size(), 3u);
    // An equal remote port means the same connection served the next request. That works only if
    // the refused body was read to its end, since leftover bytes would otherwise stand in front of
    // the next answer.
    EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
    EXPECT_EQ(requests[2].remotePort, requests[0].remotePort);
}

TEST_F(CampaignApiTest, ABatchIsSentAsTheWireFormatAndAnsweredPerItem) {
    // The entries whose items are the wire format's golden body.
    OutboxEntry quiz = entry("e-1", "c-1", ItsmReport::quizSubmitted, "2025-01-31T08:04:00Z");
    quiz.displayedAt = at("2025-01-31T08:05:09.123Z");
    // Out-of-range numbers are clamped, not refused: this latency becomes 2592000000 ms (30 days),
    // the elapsed 90000 s become 86400 (one day), and attempt 0 becomes 1.
    quiz.latencyMs = 3000000000;
    // Answers keep the order in which they were written, q2 before q1. Of the comments, the one
    // for q1 is sent with its spaces, the blank one for q2 is dropped, and the one for q3 is
    // dropped because it is not a string.
    quiz.answers = Json::parse(R"({"q2":["b","a"],"q1":5,"q3":null})");
    quiz.comments = Json::parse(R"({"q1":"  nice ","q2":"   ","q3":7})");
    quiz.elapsedS = 90000;
    quiz.quizAttempt = 0;
    quiz.startedAt = at("2025-01-31T08:00:00.000001Z");
    // A snooze carries no completed_at and no latency, so the -5 below does not appear in the
    // body. The display time is converted to UTC, 01:00+01:00 becoming 00:00:00.000Z, and the
    // sequence number 42 is capped at 10.
    OutboxEntry snoozed = entry("e-2", "c-2", ItsmReport::snoozed, "2025-02-01T00:30:00Z");
    snoozed.displayedAt = at("2025-02-01T01:00:00+01:00");
    snoozed.latencyMs = -5;
    snoozed.snoozeSeq = 42;
    // Fractions are written with three digits when milliseconds suffice and with six otherwise, so
    // .2505 becomes .250500. The negative latency is sent as 0.
    OutboxEntry acknowledged = entry("e-3", "c-3", ItsmReport::acknowledged, "2025-02-01T10:00:00.2505Z");
    acknowledged.latencyMs = -7;
    OutboxEntry submitted = entry("e-4", "c-4", ItsmReport::submitted, "2025-02-01T10:00:00Z");
    // With no usable wall clock the times are left out, including the startedAt set below. The
    // attempt number is missing too, as this outcome is not a quiz.
    submitted.noWallClock = true;
    // The literal is split so that the b is not read as another digit of the hex escape. The lone
    // 0xFF byte is not valid UTF-8 and goes out as the replacement character, the bytes EF BF BD.
    submitted.answers = Json{{"q", std::string("a\xff" "b")}};
    submitted.quizAttempt = 200;
    submitted.startedAt = at("2025-02-01T10:00:00Z");
    // The other ends of the ranges: elapsed -1 becomes 0 and attempt 250 becomes 100. A quiz
    // without answers still sends an empty list.
    OutboxEntry lastAttempt = entry("e-5", "c-5", ItsmReport::quizSubmitted, "2025-02-01T10:00:00Z");
    lastAttempt.noWallClock = true;
    lastAttempt.elapsedS = -1;
    lastAttempt.quizAttempt = 250;
    // The index in the field path is the position in the batch, and c-2 is item 1. A rejection
    // that names this time field is what refusedForWallClock() recognises below.
    campaigns.setVerdict("c-2", ItemVerdict{ItemVerdict::Kind::rejected, {"items[1].displayed_at"}});
    campaigns.setVerdict("c-3", ItemVerdict{ItemVerdict::Kind::error, {}});

    const auto got = outcome(api->respond({quiz, snoozed, acknowledged, submitted, lastAttempt}));

    ASSERT_TRUE((std::holds_alternative<std::vector<RespondResult>>(got)));
    const auto& results = std::get<std::vector<RespondResult>>(got);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].status, RespondStatus::ok);
    EXPECT_EQ(results[1].status, RespondStatus::rejected);
    EXPECT_TRUE(results[1].refusedForWallClock());
    EXPECT_EQ(results[2].status, RespondStatus::retry);
    EXPECT_EQ(results[4].status, RespondStatus::ok);
    // Compared as text, so key order and number format count too. One piece is an ordinary literal
    // because escapes such as \xef are not interpreted inside a raw string.
    const std::string golden =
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
    ASSERT_EQ(campaigns.respondBodies().size(), 1u);
    EXPECT_EQ(campaigns.respondBodies()[0], golden);
    // Taken once each: the refused and failed items are not recorded.
    EXPECT_EQ(campaigns.recordedItems().size(), 3u);
}

TEST_F(CampaignApiTest, ARepeatedReportIsRecordedOnceAndAnsweredOk) {
    const std::vector<OutboxEntry> batch{entry("e-1", "c-1", ItsmReport::acknowledged, "2025-02-01T10:00:00Z")};
    for (int round = 0; round < 2; ++round) {
        const auto got = outcome(api->respond(batch));
        ASSERT_TRUE((std::holds_alternative<std::vector<RespondResult>>(got)));
        EXPECT_EQ(std::get<std::vector<RespondResult>>(got).at(0).status, RespondStatus::ok);
    }
    EXPECT_EQ(campaigns.recordedItems().size(), 1u);
    EXPECT_EQ(campaigns.respondBodies().size(), 2u);
}

TEST_F(CampaignApiTest, AReportOfAnotherAccountStopsTheBatchBeforeAnythingIsSent) {
    struct Row {
        const char* name;
        std::optional<QString> account;
    };
    const Row rows[] = {{"another account", QStringLiteral("7:13")}, {"no account", std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first entry belongs to the signed-in account and would be sendable alone. One
        // foreign entry refuses the whole batch, which the request count of zero after both rows
        // confirms.
        const auto got = outcome(api->respond({entry("e-1", "c-1", ItsmReport::displayed, "2025-02-01T10:00:00Z"),
                                              entry("e-2", "c-2", ItsmReport::displayed, "2025-02-01T10:00:00Z", row.account)}));
        ASSERT_TRUE(std::holds_alternative<ItsmHttpException>(got));
        EXPECT_EQ(std::get<ItsmHttpException>(got).toString(), "ItsmHttpException(noSession: report belongs to another account)");
    }
    EXPECT_EQ(standIn.requests().size(), 0u);
}

TEST_F(CampaignApiTest, WholeRequestAnswersReachTheCaller) {
    // The replies are queued in the order of the rows below, one for each round, so both lists
    // must be changed together.
    campaigns.queueRespondReplies({zeph::testing::retryAfterReply("30"), Reply::json(409, "{}"), zeph::testing::itsmOffReply(),
                                   zeph::testing::removedReply()});
    struct Row {
        ItsmHttpFailure kind;
        std::optional<int> status;
    };
    const Row rows[] = {{ItsmHttpFailure::client, 429},
                        {ItsmHttpFailure::client, 409},
                        {ItsmHttpFailure::itsmOff, 403},
                        {ItsmHttpFailure::unauthorized, 401}};
    for (const Row& row : rows) {
        SCOPED_TRACE(*row.status);
        // Each round starts with a new sign-in and ends with an account change on the gate, so
        // that what one failure leaves behind does not affect the next row.
        signIn();
        const auto got = outcome(api->respond({entry("e-1", "c-1", ItsmReport::displayed, "2025-02-01T10:00:00Z")}));
        ASSERT_TRUE(std::holds_alternative<ItsmHttpException>(got));
        EXPECT_EQ(std::get<ItsmHttpException>(got).kind(), row.kind);
        EXPECT_EQ(std::get<ItsmHttpException>(got).status(), row.status);
        if (row.status == 429) {
            EXPECT_EQ(std::get<ItsmHttpException>(got).retryAfter(), 30s);
        }
        gate.noteAccountChanged();
    }
    // Four calls failed, but just one removal is reported, carrying the route that was answered.
    EXPECT_EQ(removals, QStringList{kRespond});
}

TEST_F(CampaignApiTest, TheLogoComesOnlyFromTheBackendAndOnlyWhenItsBytesMatch) {
    const std::string port = std::to_string(standIn.port());
    struct Row {
        const char* name;
        std::string url;
        QByteArray served;
        bool requested;
        bool returned;
    };
    const Row rows[] = {
        {"relative path", zeph::testing::kCampaignLogoPath, kPng, true, true},
        {"jpeg", zeph::testing::kCampaignLogoPath, kJpeg, true, true},
        {"absolute on the backend, other port", "https://BACKEND.test:1/zephapp/campaigns/logo.png", kPng, true, true},
        {"a gif", zeph::testing::kCampaignLogoPath, kGif, true, false},
        {"another host", "https://cdn.example.test/zephapp/campaigns/logo.png", kPng, false, false},
        {"plain http", "http://backend.test:" + port + "/zephapp/campaigns/logo.png", kPng, false, false},
        {"not a URL", "https://back end.test/x", kPng, false, false},
    };
    std::size_t requests = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        campaigns.setLogo(row.served.toStdString());
        // The digest is correct in each row and given in upper case, so the comparison must ignore
        // case.
        const auto got = outcome(api->fetchLogo(LogoRef{QString::fromStdString(row.url), sha256Of(row.served).toUpper()}));
        ASSERT_TRUE((std::holds_alternative<std::optional<QByteArray>>(got)));
        const auto& bytes = std::get<std::optional<QByteArray>>(got);
        EXPECT_EQ(bytes.has_value(), row.returned);
        if (bytes) {
            EXPECT_EQ(*bytes, row.served);
        }
        if (row.requested) ++requests;
        EXPECT_EQ(standIn.requests().size(), requests);
    }
}

// The route is looked up by path alone, and the parameters are checked separately on the recorded
// request.
TEST_F(CampaignApiTest, ARelativeLogoAddressSendsItsQuery) {
    campaigns.setLogo(kPng.toStdString());
    const auto got = outcome(api->fetchLogo(LogoRef{QStringLiteral("/zephapp/campaigns/logo.png?v=3&size=64"), sha256Of(kPng)}));
    ASSERT_TRUE((std::holds_alternative<std::optional<QByteArray>>(got)));
    EXPECT_TRUE(std::get<std::optional<QByteArray>>(got).has_value());
    const auto request = standIn.requestsTo("GET", zeph::testing::kCampaignLogoPath).at(0);
    EXPECT_EQ(request.param("v"), "3");
    EXPECT_EQ(request.param("size"), "64");
}

TEST_F(CampaignApiTest, ALogoOverItsCapFailsInTheClient) {
    // One byte more than 64 KiB. Too large a body is a failure of the request itself and arrives
    // as an exception, whereas a logo with the wrong content comes back as an empty optional.
    campaigns.setLogo(std::string(65537, 'x'));
    const auto got = outcome(api->fetchLogo(LogoRef{zeph::testing::kCampaignLogoPath, QString(64, u'0')}));
    ASSERT_TRUE(std::holds_alternative<ItsmHttpException>(got));
    EXPECT_EQ(std::get<ItsmHttpException>(got).kind(), ItsmHttpFailure::badResponse);
}

TEST(CampaignApiRules, LogoMatches) {
    struct Row {
        const char* name;
        QByteArray bytes;
        QString digest;
        bool matches;
    };
    // Signature and digest are both right here, 8 + 65529 = 65537 bytes, so size is the sole
    // reason for the refusal.
    const QByteArray big = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(65537 - 8, 'p');
    // Apart from the row named for another digest, each digest is the true one, so the refusals
    // come from the bytes: format, emptiness, a bare signature or size. Three bytes are enough to
    // make up the JPEG signature.
    const Row rows[] = {
        {"png", kPng, sha256Of(kPng), true},
        {"png, upper-case digest", kPng, sha256Of(kPng).toUpper(), true},
        {"jpeg", kJpeg, sha256Of(kJpeg), true},
        {"gif", kGif, sha256Of(kGif), false},
        {"png, other digest", kPng, sha256Of(kJpeg), false},
        {"empty", QByteArray(), sha256Of(QByteArray()), false},
        {"just the png signature", QByteArray("\x89PNG\r\n\x1a\n", 8), sha256Of(QByteArray("\x89PNG\r\n\x1a\n", 8)), false},
        {"just the jpeg signature", QByteArray("\xFF\xD8\xFF", 3), sha256Of(QByteArray("\xFF\xD8\xFF", 3)), false},
        {"over the cap", big, sha256Of(big), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CampaignApi::logoMatches(row.bytes, row.digest), row.matches);
    }
}

}  // namespace
