// The ITSM client against the HTTPS stand-in on loopback: caps, decoding, the statuses that
// move the session, the switch and the removal, time limits told apart, cancelling, closing and
// the fallback address that keeps the backend's TLS name.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include "StuckListeners.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/service/describe_error.h"
#include "app/tests/itsm/itsm_http_rig.h"

using zeph::testing::BackendOptions;

namespace {

// A support route, which the switch handling treats differently from the campaign routes.
constexpr const char* kTickets = "/zephapp/support/tickets";

TEST_F(ItsmHttpTest, RequestsCarryTheSessionTheClientsHeadersAndTheQuery) {
    makeClient();
    standIn.on("POST", kRespond, Reply::json(200, R"({"results":[]})"));
    ItsmHttpOptions options;
    options.json = Json{{"items", Json::array()}};
    // The space and the ampersand need escaping: sent raw, "a b&c" would end the note at "a b" and
    // start another parameter named "c".
    options.query = {{"since", "12"}, {"note", "a b&c"}};
    options.headers = {{"x-extra", "1"}};

    const Ended ended = send("POST", kRespond, options);

    ASSERT_TRUE(ended.response) << failureText(ended);
    EXPECT_EQ(ended.response->status, 200);
    EXPECT_EQ(ended.response->json, Json::parse(R"({"results":[]})"));
    const auto request = standIn.requestsTo("POST", kRespond).at(0);
    EXPECT_EQ(request.header("User-Agent"), "VarnItsm/1");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    // signIn() supplied the cookie with "; Path=/" after it. Only the name and value go back to
    // the server.
    EXPECT_EQ(request.header("Cookie"), std::string("usersessionid=") + kSessionId);
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(request.header("x-extra"), "1");
    EXPECT_EQ(request.param("note"), "a b&c");
    EXPECT_EQ(request.param("since"), "12");
    EXPECT_EQ(request.body, R"({"items":[]})");
    EXPECT_EQ(client->reachability().failures(), 0);
    EXPECT_TRUE(client->reachability().lastContact());
}

// The three rows share one client and one gate, so their order matters: noteRefused() in the last
// row leaves the switch off, which would disturb any row placed after it.
TEST_F(ItsmHttpTest, HeldBackRequestsSendNothing) {
    makeClient();
    struct Row {
        const char* name;
        std::function<void(ItsmHttpOptions&)> prepare;
        const char* route;
        QString expected;
    };
    auto cancelled = std::make_shared<ItsmHttpCancel>();
    // Cancelled before any request is given it, so send meets a cancel that has already happened.
    cancelled->cancel();
    const Row rows[] = {
        {"cancelled before", [&](ItsmHttpOptions& o) { o.cancel = cancelled; }, kFeed, "ItsmHttpCancelled"},
        {"no session", [&](ItsmHttpOptions&) { sessions.invalidate(*sessions.session()); }, kFeed,
         "ItsmHttpException(noSession: not logged in)"},
        {"switched off", [&](ItsmHttpOptions&) { gate.noteRefused(); }, kRespond,
         "ItsmHttpException(itsmOff: POST /zephapp/campaigns/respond held back: ITSM is off)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The "no session" row invalidates the session, so each row signs in afresh and the last
        // one is held back by the switch alone.
        signIn();
        ItsmHttpOptions options;
        row.prepare(options);
        EXPECT_EQ(failureText(send("POST", row.route, options)), row.expected);
    }
    EXPECT_EQ(standIn.requests().size(), 0u);
    // A request that never left says nothing about the network, so it counts neither as a failure
    // nor as contact.
    EXPECT_EQ(client->reachability().failures(), 0);
    EXPECT_FALSE(client->reachability().lastContact());
}

// The limit is inclusive: 65536 bytes pass and 65537 fail, whether the length is declared in the
// headers or only found by counting.
TEST_F(ItsmHttpTest, CapsCountTheBytesAndRefuseDeclaredLengthsBeforeReading) {
    set("http.max_response_bytes", 65536);
    makeClient();
    struct Row {
        const char* name;
        Reply reply;
        bool accepted;
    };
    const std::string exact(65536, 'x');
    // The 3 MiB row declares 3145728 bytes, 48 times the cap. The last row shows that the cap also
    // holds for the body of an error status.
    const Row rows[] = {
        {"exactly the cap", Reply::text(200, exact), true},
        {"one over, declared", Reply::text(200, exact + "x"), false},
        {"exactly the cap, undeclared", Reply::text(200, exact).withoutLength(), true},
        {"one over, undeclared", Reply::text(200, exact + "x").withoutLength(), false},
        {"3 MiB declared", Reply::pattern(3 * 1024 * 1024), false},
        {"an error body over the cap", Reply::text(500, exact + "x"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        makeClient();  // a connection of its own
        standIn.on("GET", kFeed, row.reply);
        const Ended ended = send("GET", kFeed);
        // A second request follows each capped one, to show what state the refusal left the
        // connection in.
        standIn.on("GET", "/probe", Reply::json(200, "{}"));
        EXPECT_TRUE(send("GET", "/probe").response);
        // The refused body was read to its end: the next request went on the same connection.
        EXPECT_EQ(standIn.requests().back().remotePort, standIn.requestsTo("GET", kFeed).back().remotePort);
        if (row.accepted) {
            ASSERT_TRUE(ended.response) << failureText(ended);
            EXPECT_EQ(ended.response->bytes.size(), 65536);
            // The body is a run of "x" sent as text, so it is handed over as bytes with no decoded
            // value.
            EXPECT_TRUE(ended.response->json.is_null());
        } else {
            ASSERT_TRUE(ended.failure) << failureText(ended);
            // The cap outranks the status: the 500 row ends as badResponse, although a 500 with a
            // short body is a server failure. The status itself is still reported.
            EXPECT_EQ(ended.failure->kind(), ItsmHttpFailure::badResponse);
            EXPECT_EQ(ended.failure->message(), "body over 65536 bytes");
            EXPECT_EQ(ended.failure->status(), row.reply.status);
        }
    }
}

TEST_F(ItsmHttpTest, BodiesDecodeAsJsonOnlyWhenTheyAre) {
    makeClient();
    // 65 opening and 65 closing brackets are well-formed JSON, so only the nesting depth can make
    // that row fail.
    std::string deep;
    for (int i = 0; i < 65; ++i) deep += '[';
    for (int i = 0; i < 65; ++i) deep += ']';
    struct Row {
        const char* name;
        std::string body;
        std::string contentType;
        // A null Json and an empty optional differ here: the first expects success with nothing
        // decoded, the second expects the request to fail.
        std::optional<Json> json;  // nothing: fails "invalid JSON"
    };
    // The declared type decides whether decoding is tried. "<html>" fails as application/json but
    // passes undecoded as text/html and as application/problem+json. The byte 0xff cannot occur in
    // UTF-8, so that string is refused. An empty body is accepted and gives null, even when it is
    // declared as JSON.
    const Row rows[] = {
        {"json", R"({"a":1})", "application/json", Json{{"a", 1}}},
        {"html, not json", "<html>", "text/html", Json()},
        {"claims json, is html", "<html>", "application/json", std::nullopt},
        {"vendor json subtype", "<html>", "application/problem+json", Json()},
        {"not UTF-8", "\"a\xff\"", "application/json; charset=utf-8", std::nullopt},
        {"too deep", deep, "application/json", std::nullopt},
        {"empty", "", "application/json", Json()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The content type is overwritten after the reply is built, so a row can pair any body
        // with any declared type.
        Reply reply = Reply::text(200, row.body);
        reply.contentType = row.contentType;
        standIn.on("GET", kFeed, reply);
        const Ended ended = send("GET", kFeed);
        if (row.json) {
            ASSERT_TRUE(ended.response) << failureText(ended);
            EXPECT_EQ(ended.response->json, *row.json);
            // The raw bytes are handed over unchanged, whether or not they were decoded.
            EXPECT_EQ(ended.response->bytes.toStdString(), row.body);
        } else {
            ASSERT_TRUE(ended.failure) << failureText(ended);
            EXPECT_EQ(ended.failure->toString(), "ItsmHttpException(badResponse: GET /zephapp/campaigns -> 200: invalid JSON)");
            EXPECT_EQ(ended.failure->status(), 200);
        }
    }
}

TEST_F(ItsmHttpTest, StatusesMapToTheirKinds) {
    makeClient();
    struct Row {
        Reply reply;
        ItsmHttpFailure kind;
    };
    // 404 has a kind of its own, while 302, 400, 403 and 409 all end as client. The 403 carries
    // code 335, one below the 336 that means ITSM is off, so it stays an ordinary refusal. The 503
    // body does not parse, yet the result is server and not badResponse: a bad error body must not
    // hide the status.
    const Row rows[] = {
        {Reply::json(302, "{}").withHeader("Location", "https://elsewhere.test/"), ItsmHttpFailure::client},
        {Reply::json(400, R"({"error":"bad"})"), ItsmHttpFailure::client},
        {Reply::json(403, R"({"code":335})"), ItsmHttpFailure::client},
        {Reply::json(404, "{}"), ItsmHttpFailure::notFound},
        {Reply::json(409, "{}"), ItsmHttpFailure::client},
        {Reply::json(500, "{}"), ItsmHttpFailure::server},
        {Reply::json(503, "not json"), ItsmHttpFailure::server},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply.status);
        standIn.on("GET", kFeed, row.reply);
        const Ended ended = send("GET", kFeed);
        ASSERT_TRUE(ended.failure) << failureText(ended);
        EXPECT_EQ(ended.failure->kind(), row.kind);
        EXPECT_EQ(ended.failure->message(), QStringLiteral("GET /zephapp/campaigns -> %1").arg(row.reply.status));
        EXPECT_EQ(ended.failure->status(), row.reply.status);
        // An answer came back, so the request did reach the backend and cannot be reported as
        // failed before connecting.
        EXPECT_FALSE(ended.failure->beforeConnect());
    }
    // A redirect is a status: nobody followed it.
    EXPECT_EQ(standIn.requests().size(), std::size(rows));
    // Answers are contact, not failures.
    EXPECT_EQ(client->reachability().failures(), 0);
    EXPECT_TRUE(client->reachability().lastContact());
}

// Both requests get the same 401 with error_code 143. Only whether a session was sent differs, so
// any difference in the outcome comes from that.
TEST_F(ItsmHttpTest, TheRemovedAnswerCallsTheHandlerAndDropsTheSessionOnlyWhenOneWasSent) {
    makeClient();
    standIn.on("GET", kFeed, Reply::json(401, R"({"error_code":143})"));

    ItsmHttpOptions anonymous;
    // Sent without the session. Its 401 says nothing about the stored one, so the session stays
    // and the handler is not called.
    anonymous.authenticated = false;
    const Ended first = send("GET", kFeed, anonymous);
    ASSERT_TRUE(first.failure);
    EXPECT_EQ(first.failure->kind(), ItsmHttpFailure::unauthorized);
    EXPECT_TRUE(removals.isEmpty());
    EXPECT_TRUE(sessions.session());

    const Ended second = send("GET", kFeed);
    ASSERT_TRUE(second.failure);
    EXPECT_EQ(second.failure->kind(), ItsmHttpFailure::unauthorized);
    // The body is reached through a pointer that may be null, so it is checked before the next
    // line reads it.
    ASSERT_NE(second.failure->body(), nullptr);
    EXPECT_EQ(*second.failure->body(), Json::parse(R"({"error_code":143})"));
    // One entry in the list proves two things: the signed-in request called the handler once, and
    // the anonymous one before it did not.
    EXPECT_EQ(removals, QStringList{kFeed});
    EXPECT_FALSE(sessions.session());
}

TEST_F(ItsmHttpTest, ARenewalAppliesBeforeTheStatusAndALate401LeavesTheRenewedSession) {
    makeClient();
    // The first request stalls; the second renews the session on a server error.
    Reply lateRefusal = Reply::json(401, "{}");
    // The server keeps this reply back until releaseStalled(), which leaves room to renew the
    // session in between.
    lateRefusal.stall = true;
    standIn.on("GET", kFeed, lateRefusal);
    QFuture<ItsmHttpResponse> early = client->send("GET", kFeed);
    // Waits until the server holds the first request. Without this the renewal could win the race,
    // and the first request would go out with the new token.
    ASSERT_TRUE(standIn.waitForStalled(1, 10s));
    // The renewal headers arrive on a 500 to show that they are applied although the request
    // itself fails. A different route is used so that the reply scripted for the feed is left
    // alone.
    standIn.on("POST", kRespond,
               Reply::json(500, "{}").withHeader("access-token", "renewed-token").withHeader("Set-Cookie", "usersessionid=renewed; Path=/"));
    const Ended renewal = send("POST", kRespond);
    ASSERT_TRUE(renewal.failure);
    EXPECT_EQ(renewal.failure->kind(), ItsmHttpFailure::server);
    ASSERT_TRUE(sessions.session());
    EXPECT_EQ(sessions.session()->authorizationHeader(), "Bearer renewed-token");

    // The stalled request, sent with the old session, is answered 401: the new one stays.
    standIn.releaseStalled();
    const Ended late = wait(early);
    ASSERT_TRUE(late.failure) << failureText(late);
    EXPECT_EQ(late.failure->kind(), ItsmHttpFailure::unauthorized);
    ASSERT_TRUE(sessions.session());
    // A 401 may only drop the session its own request was sent with. Otherwise a slow answer to
    // the old token would sign the user out right after a renewal.
    EXPECT_EQ(sessions.session()->authorizationHeader(), "Bearer renewed-token");
}

TEST_F(ItsmHttpTest, TheOffAnswerMovesTheSwitchExceptOnSupportRoutes) {
    makeClient();
    standIn.on("GET", kTickets, Reply::json(403, R"({"code":336})"));
    standIn.on("GET", kFeed, Reply::json(403, R"({"code":336})"));

    // The support route is asked first, because the feed's answer turns the gate off and would
    // hide whether this one had touched it.
    const Ended support = send("GET", kTickets);
    ASSERT_TRUE(support.failure);
    EXPECT_EQ(support.failure->kind(), ItsmHttpFailure::itsmOff);
    // The failure kind is itsmOff on both routes. The difference lies in the gate, which still
    // lets the respond route through at this point.
    EXPECT_TRUE(gate.allows(kRespond));

    const Ended feed = send("GET", kFeed);
    ASSERT_TRUE(feed.failure);
    EXPECT_EQ(feed.failure->kind(), ItsmHttpFailure::itsmOff);
    EXPECT_FALSE(gate.allows(kRespond));

    // Off now: the respond route is held back without traffic.
    const std::size_t before = standIn.requests().size();
    // No reply is scripted for this route. The failure comes from the gate, as the unchanged
    // request count below confirms.
    const Ended held = send("POST", kRespond);
    ASSERT_TRUE(held.failure);
    EXPECT_EQ(held.failure->kind(), ItsmHttpFailure::itsmOff);
    EXPECT_EQ(standIn.requests().size(), before);
}

TEST_F(ItsmHttpTest, TooManyRequestsCarriesItsRetryAfter) {
    makeClient();
    // Only used to build a date that has already passed. The client measures against its own
    // clock, so a date in the past gives 0s whenever the test runs.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    struct Row {
        std::string header;
        std::optional<std::chrono::seconds> retryAfter;
    };
    // A number is taken as seconds, a past date as no wait at all, and text that is neither leaves
    // retryAfter empty while the failure itself stays the same.
    const Row rows[] = {
        {"120", 120s},
        {now.addSecs(-30).toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toStdString(), 0s},
        {"soon", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        standIn.on("GET", kFeed, Reply::json(429, "{}").withHeader("Retry-After", row.header));
        const Ended ended = send("GET", kFeed);
        ASSERT_TRUE(ended.failure);
        EXPECT_EQ(ended.failure->kind(), ItsmHttpFailure::client);
        EXPECT_EQ(ended.failure->retryAfter(), row.retryAfter);
    }
}

TEST(ItsmHttpRules, ParseRetryAfter) {
    // The extra 500 ms test the rounding: 10:01:00 is 59.5 s away and must give 60s, not 59s.
    // 10:00:00 is already half a second past and must give 0s, not a negative wait.
    const QDateTime now = QDateTime(QDate(2025, 3, 4), QTime(10, 0, 0, 500), Qt::UTC);
    struct Row {
        std::optional<QString> value;
        std::optional<std::chrono::seconds> expected;
    };
    // Spaces around a number are ignored, while signs and fractions are refused. 9223372036854 is
    // the largest number of seconds that still fits a signed 64-bit count of microseconds; one
    // more would overflow, so it gives nothing. The three accepted dates are the forms HTTP
    // allows, and each must name a real day and month and, where it has a zone, GMT.
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"0", 0s},
        {" 120 ", 120s},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"9223372036854", 9223372036854s},
        {"9223372036855", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"Tue, 04 Mar 2025 10:01:00 GMT", 60s},
        {"Tuesday, 04-Mar-25 10:01:00 GMT", 60s},
        {"Tue Mar  4 10:01:00 2025", 60s},
        {"Tue, 04 Mar 2025 09:00:00 GMT", 0s},
        {"Tue, 04 Mar 2025 10:00:00 GMT", 0s},
        {"Tue, 32 Mar 2025 10:01:00 GMT", std::nullopt},
        {"Tue, 04 Foo 2025 10:01:00 GMT", std::nullopt},
        {"Tue, 04 Mar 2025 10:01:00 UTC", std::nullopt},
        {"later", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.value_or("<none>").toStdString());
        EXPECT_EQ(ItsmHttpClient::parseRetryAfter(row.value, now), row.expected);
    }
}

TEST(ItsmHttpRules, TheOffAndRemovedAnswers) {
    struct Row {
        const char* body;
        bool off;
        bool removed;
    };
    // The code must be a number in the top-level object. 336.0 counts as equal to 336, but the
    // string "336", an object inside an array and a code nested under "data" do not match.
    const Row rows[] = {
        {R"({"code":336})", true, false},       {R"({"code":336.0})", true, false},
        {R"({"code":"336"})", false, false},    {R"({"error_code":143})", false, true},
        {R"([{"error_code":143}])", false, false}, {"null", false, false},
        {R"({"data":{"code":336}})", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        // Both checks run on each body, so a row also proves that one answer is not taken for the
        // other.
        EXPECT_EQ(isItsmOffAnswer(Json::parse(row.body)), row.off);
        EXPECT_EQ(isItsmRemovedAnswer(Json::parse(row.body)), row.removed);
    }
}

// The status line already said 200, but a body that stops short must not be passed on as if it
// were whole.
TEST_F(ItsmHttpTest, ACutBodyIsANetworkFailureAndNothingIsDecoded) {
    makeClient();
    standIn.on("GET", kFeed, Reply::json(200, R"({"enabled":true,"campaigns":[]})").cutAfter(10));

    const Ended ended = send("GET", kFeed);

    ASSERT_TRUE(ended.failure) << failureText(ended);
    EXPECT_EQ(ended.failure->kind(), ItsmHttpFailure::network);
    // Only the start is compared, because the rest of the text describes the transport error and
    // is not fixed by this test.
    EXPECT_TRUE(ended.failure->message().startsWith("GET /zephapp/campaigns: ")) << ended.failure->message();
    EXPECT_FALSE(ended.failure->beforeConnect());
    // Unlike a complete 500, which counts as contact, a broken transfer counts as a failure to
    // reach the backend.
    EXPECT_EQ(client->reachability().failures(), 1);
}

TEST_F(ItsmHttpTest, TimeLimitsAreToldApart) {
    set("http.connect_timeout_s", 1);
    set("http.handshake_timeout_s", 1);
    zeph::testing::SilentListener silent;
    zeph::testing::FullBacklogListener full;
    // If the backlog still had room, the connection would be accepted and the "connect never
    // answered" row would test another limit.
    ASSERT_TRUE(full.full());
    struct Row {
        const char* name;
        int port;
        Reply reply;
        std::optional<std::chrono::milliseconds> timeout;
        ItsmHttpFailure kind;
        QString message;
        bool beforeConnect;
    };
    // The first two rows set no request limit, so the one-second handshake and connect limits end
    // them. In the drip row bytes keep arriving, so the 1500 ms limit must cover the whole request
    // and not just a silence.
    const Row rows[] = {
        {"handshake never finishes", silent.port(), {}, std::nullopt, ItsmHttpFailure::tls,
         "GET /zephapp/campaigns: TlsError: TLS handshake timed out after 0:00:01.000000", false},
        {"connect never answered", full.port(), {}, std::nullopt, ItsmHttpFailure::network,
         "GET /zephapp/campaigns: TCP connect timed out after 0:00:01.000000", true},
        {"a drip past the request limit", standIn.port(), Reply::json(200, std::string(64, ' ') + "{}").dripping(100ms),
         1500ms, ItsmHttpFailure::timeout, "GET /zephapp/campaigns timed out", false},
        {"a stall past the request limit", standIn.port(), Reply::stalled(), 1000ms, ItsmHttpFailure::timeout,
         "GET /zephapp/campaigns timed out", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        standIn.on("GET", kFeed, row.reply);
        // Each row gets its own client, which is why the failure count checked below is 1 in every
        // row and does not add up.
        makeClient(row.port);
        ItsmHttpOptions options;
        options.timeout = row.timeout;
        const Ended ended = send("GET", kFeed, options);
        ASSERT_TRUE(ended.failure) << failureText(ended);
        EXPECT_EQ(ended.failure->kind(), row.kind);
        EXPECT_EQ(ended.failure->message(), row.message);
        // True only for the connect row, where no connection was ever made. A handshake that times
        // out already has its TCP connection, so it reports false.
        EXPECT_EQ(ended.failure->beforeConnect(), row.beforeConnect);
        EXPECT_EQ(client->reachability().failures(), 1);
    }
    standIn.releaseStalled();
}

TEST_F(ItsmHttpTest, CertificatesThatFailTheChecksAreTls) {
    const auto& pki = zeph::testing::TestPki::shared();
    struct Row {
        const char* name;
        zeph::testing::CertKey cert;
    };
    const Row rows[] = {
        {"foreign CA", pki.foreignServerCert()},
        {"expired", pki.expiredServerCert()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BackendOptions options;
        options.serverCert = row.cert;
        BackendStandIn other(options);
        other.on("GET", kFeed, Reply::json(200, "{}"));
        // The client keeps the fixture's root as its trust, whichever certificate the other server
        // presents.
        makeClient(other.port());
        const Ended ended = send("GET", kFeed);
        ASSERT_TRUE(ended.failure) << failureText(ended);
        EXPECT_EQ(ended.failure->kind(), ItsmHttpFailure::tls);
        EXPECT_FALSE(ended.failure->beforeConnect());
        // The handshake fails before any HTTP is sent, so neither the token nor the cookie reaches
        // a server that failed the checks.
        EXPECT_EQ(other.requests().size(), 0u);
    }
}

TEST_F(ItsmHttpTest, WithoutAnAddressTheFallbackIsDialledUnderTheBackendsName) {
    standIn.on("GET", kFeed, Reply::json(200, "{}"));
    // The pinned name is switched off, so the client has to ask the resolver and, when that gives
    // no address, dial 127.0.0.1.
    makeClient(std::nullopt, QStringLiteral("127.0.0.1"), std::nullopt, false);

    struct Row {
        const char* name;
        ItsmResolver::Answer answer;
        bool reached;
        int fallbackLines;
    };
    // The rows are steps of one sequence on one client and cannot be reordered. fallbackLines is a
    // running total: 0, then 1 at the first failure, still 1 when it repeats, still 1 after a
    // success, and 2 when it fails again. An empty answer without an error uses the fallback but
    // logs nothing.
    const Row rows[] = {
        {"no address", {}, true, 0},
        {"lookup failed", {{}, QStringLiteral("resolver down")}, true, 1},
        {"failed again: logged once", {{}, QStringLiteral("resolver down")}, true, 1},
        {"found", {{QHostAddress(QStringLiteral("127.0.0.1"))}, std::nullopt}, true, 1},
        {"failed after a success: logged again", {{}, QStringLiteral("resolver down")}, true, 2},
    };
    std::size_t served = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resolver->answer = row.answer;
        const Ended ended = send("GET", kFeed);
        ASSERT_TRUE(ended.response) << failureText(ended);
        EXPECT_EQ(standIn.requests().size(), ++served);
        // The Host header keeps the backend's name and port even when the address dialled was the
        // fallback.
        EXPECT_EQ(standIn.requests().back().header("Host"), "backend.test:" + std::to_string(standIn.port()));
        EXPECT_EQ(lines.filter("ItsmHttp: the backend name did not resolve; trying its fallback address: resolver down").size(),
                  row.fallbackLines);
    }
    // Five requests make five lookups, so neither a found address nor a failed lookup is reused
    // for the next request.
    EXPECT_EQ(resolver->hosts.size(), static_cast<qsizetype>(std::size(rows)));
    EXPECT_EQ(resolver->hosts.front(), "backend.test");
}

TEST_F(ItsmHttpTest, TheFallbackStillChecksTheBackendsName) {
    zeph::testing::LeafSpec leaf;
    leaf.commonName = "other.test";
    leaf.dnsNames = {"other.test"};
    leaf.ipAddresses = {"127.0.0.1"};
    BackendOptions options;
    options.serverCert = zeph::testing::TestPki::shared().serverRoot().issue(leaf);
    BackendStandIn other(options);
    other.on("GET", kFeed, Reply::json(200, "{}"));
    // The other server's root is passed in, so that an unknown issuer cannot be the reason for the
    // failure.
    makeClient(other.port(), QStringLiteral("127.0.0.1"), other.rootCaPem(), false);

    const Ended ended = send("GET", kFeed);

    ASSERT_TRUE(ended.failure) << failureText(ended);
    EXPECT_EQ(ended.failure->kind(), ItsmHttpFailure::tls);
    EXPECT_EQ(other.requests().size(), 0u);
}

TEST_F(ItsmHttpTest, CancellingBeforeOrAfterTheConnectionRaisesCancelledAndLeavesReachability) {
    makeClient();
    standIn.on("GET", kFeed, Reply::stalled());
    auto stalled = std::make_shared<ItsmHttpCancel>();
    ItsmHttpOptions afterConnect;
    afterConnect.cancel = stalled;
    QFuture<ItsmHttpResponse> running = client->send("GET", kFeed, afterConnect);
    // The request must have reached the server before the cancel, or this would repeat the case of
    // a request cancelled before it was sent.
    ASSERT_TRUE(standIn.waitForStalled(1, 10s));
    stalled->cancel();
    EXPECT_TRUE(wait(running).cancelled);

    // An upload cancelled while its body is being sent.
    standIn.on("POST", kTickets, Reply::json(200, "{}"));
    auto uploading = std::make_shared<ItsmHttpCancel>();
    std::vector<qint64> progress;
    ItsmHttpOptions upload;
    upload.cancel = uploading;
    // 64 MiB of zeros, 67108864 bytes, make the upload long enough for the cancel to arrive while
    // the body is still going out. The device is made by the function given here, so the client
    // opens it when it needs it.
    upload.body = ItsmHttpBody{QStringLiteral("application/octet-stream"), 64 * 1024 * 1024, [] {
                                   auto device = std::make_unique<QFile>(QStringLiteral("/dev/zero"));
                                   device->open(QIODevice::ReadOnly);
                                   return std::unique_ptr<QIODevice>(std::move(device));
                               }};
    upload.onSent = [&](qint64 sent) {
        progress.push_back(sent);
        // Cancels from inside the progress callback, at its first call. Further calls would only
        // repeat it.
        uploading->cancel();
    };
    EXPECT_TRUE(wait(client->send("POST", kTickets, upload)).cancelled);
    // At least one progress call proves that the upload had started before it was cancelled.
    EXPECT_FALSE(progress.empty());
    // Cancelling is the caller's choice, so neither request counts as a failure or as contact,
    // although the first one did reach the server.
    EXPECT_EQ(client->reachability().failures(), 0);
    EXPECT_FALSE(client->reachability().lastContact());
    standIn.releaseStalled();
}

TEST_F(ItsmHttpTest, UploadsStreamTheirBodyAndTellTheRunningTotal) {
    makeClient();
    standIn.on("POST", kTickets, Reply::json(200, R"({"id":1})"));
    const QByteArray bytes = QByteArray(300000, 'u');
    std::vector<qint64> progress;
    ItsmHttpOptions options;
    // The function holds its own copy of bytes, so the buffer it creates does not depend on the
    // test's local variable.
    options.body = ItsmHttpBody{QStringLiteral("application/octet-stream"), bytes.size(), [bytes] {
                                    auto buffer = std::make_unique<QBuffer>();
                                    buffer->setData(bytes);
                                    buffer->open(QIODevice::ReadOnly);
                                    return std::unique_ptr<QIODevice>(std::move(buffer));
                                }};
    options.onSent = [&](qint64 sent) { progress.push_back(sent); };

    const Ended ended = send("POST", kTickets, options);

    ASSERT_TRUE(ended.response) << failureText(ended);
    const auto request = standIn.requestsTo("POST", kTickets).at(0);
    EXPECT_EQ(request.body.size(), 300000u);
    EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    // The last progress call may come after the future has finished, so the test waits for it. The
    // value is a total and not a step: it must end at 300000.
    ASSERT_TRUE(waitUntil([&] { return !progress.empty() && progress.back() == bytes.size(); }));
    // Totals may repeat but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(ItsmHttpTest, DownloadsGoIntoTheSinkWithinTheirCap) {
    makeClient();
    const QString path = root.path() + "/download.bin";
    struct Row {
        const char* name;
        Reply reply;
        std::int64_t cap;
        std::optional<QString> failure;
        qint64 written;  // at most this much when the download was refused
    };
    // A declared length over the cap is refused with nothing written, while an undeclared one may
    // leave up to 200000 bytes in the file before the count trips. In the last row the 16-byte
    // body is over the cap of 10, yet the failure is the 404: maxBytes limits the download, not an
    // error answer, and none of that body goes into the file.
    const Row rows[] = {
        {"whole", Reply::pattern(200000).withHeader("Content-Range", "bytes 0-199999/200000"), 200000, std::nullopt, 200000},
        {"declared over", Reply::pattern(200001), 200000, QStringLiteral("body over 200000 bytes"), 0},
        {"counted over", Reply::pattern(200001).withoutLength(), 200000, QStringLiteral("body over 200000 bytes"), 200000},
        {"an error answer is read with the error cap", Reply::json(404, R"({"error":"gone"})"), 10,
         QStringLiteral("GET /zephapp/support/attachments/a1 -> 404"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        standIn.on("GET", "/zephapp/support/attachments/a1", row.reply);
        auto sink = std::make_shared<QFile>(path);
        // Truncated for each row, so bytes left by an earlier download cannot count towards this
        // one's size.
        ASSERT_TRUE(sink->open(QIODevice::WriteOnly | QIODevice::Truncate));
        ItsmHttpOptions options;
        options.into = sink;
        options.maxBytes = row.cap;
        options.headers = {{"range", "bytes=0-"}};
        const Ended ended = send("GET", "/zephapp/support/attachments/a1", options);
        if (!row.failure) {
            ASSERT_TRUE(ended.response) << failureText(ended);
            // The body went into the sink, so the response carries no second copy of it.
            EXPECT_TRUE(ended.response->bytes.isEmpty());
            EXPECT_EQ(ended.response->contentRange, "bytes 0-199999/200000");
            const auto request = standIn.requests().back();
            // With a sink the client accepts any type, instead of the JSON it asks for otherwise.
            EXPECT_EQ(request.header("Accept"), "*/*");
            EXPECT_EQ(request.header("range"), "bytes=0-");
        } else {
            ASSERT_TRUE(ended.failure) << failureText(ended);
            EXPECT_EQ(ended.failure->message(), *row.failure);
        }
        // Closing flushes what the file object still buffers. Reading the size before that could
        // give too small a number.
        sink->close();
        if (row.failure) {
            EXPECT_LE(QFileInfo(path).size(), row.written);
        } else {
            EXPECT_EQ(QFileInfo(path).size(), row.written);
        }
    }
}

TEST_F(ItsmHttpTest, RequestsRunSideBySide) {
    makeClient();
    standIn.on("GET", kFeed, Reply::stalled());
    QFuture<ItsmHttpResponse> first = client->send("GET", kFeed);
    QFuture<ItsmHttpResponse> second = client->send("GET", kFeed);
    // Both requests are held at the server at once, which could not happen if the second waited
    // for the first to finish.
    EXPECT_TRUE(standIn.waitForStalled(2, 10s));
    standIn.on("GET", kFeed, Reply::json(200, "{}"));
    standIn.releaseStalled();
    EXPECT_TRUE(wait(first).response);
    EXPECT_TRUE(wait(second).response);
}

TEST_F(ItsmHttpTest, ClosingFailsRunningAndLaterRequests) {
    makeClient();
    standIn.on("GET", kFeed, Reply::stalled());
    QFuture<ItsmHttpResponse> running = client->send("GET", kFeed);
    ASSERT_TRUE(standIn.waitForStalled(1, 10s));

    client->close();

    // Closing ends the running request with a failure, so a caller waiting on its future is not
    // left hanging.
    const Ended dropped = wait(running);
    ASSERT_TRUE(dropped.failure);
    EXPECT_EQ(dropped.failure->toString(), "ItsmHttpException(network: GET /zephapp/campaigns: client closed)");
    // After close() the client still takes calls but fails them at once. The text has no method or
    // route, unlike that of the request that was running.
    const Ended later = send("GET", kFeed);
    ASSERT_TRUE(later.failure);
    EXPECT_EQ(later.failure->toString(), "ItsmHttpException(network: client closed)");
    standIn.releaseStalled();
}

TEST_F(ItsmHttpTest, LogsAndTextsHoldNoTokenCookieOrQueryValue) {
    makeClient();
    // The renewal headers add a new token and a new cookie to the secrets that must stay out of
    // the texts, and the 500 makes the request fail so that there is an exception to print.
    standIn.on("GET", kFeed, Reply::json(500, "{}").withHeader("access-token", "renewed-secret").withHeader("Set-Cookie", "usersessionid=renewed-cookie"));
    ItsmHttpOptions options;
    options.query = {{"since", "secret-query-value"}};
    const Ended ended = send("GET", kFeed, options);
    ASSERT_TRUE(ended.failure);
    // Joins the three places where a secret could show: the client's log lines, the exception's
    // own text and the text describeError makes from it.
    const QString everything = lines.join('\n') + ended.failure->toString() + describeError(*ended.failure);
    for (const QString& secret : {QString(kToken), QString(kSessionId), QStringLiteral("renewed-secret"),
                                  QStringLiteral("renewed-cookie"), QStringLiteral("secret-query-value")}) {
        EXPECT_FALSE(everything.contains(secret)) << secret.toStdString();
    }
}

}  // namespace
