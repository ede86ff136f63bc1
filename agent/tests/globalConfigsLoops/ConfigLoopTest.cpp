// The configuration loop against a scripted backend stand-in: the request, every kind of reply,
// the server-error streak, the fallback address, the pacing on a fake clock, and that neither
// the token nor the cookie reaches a log file.

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "../dc/CapturedLog.h"
#include "CrptoCpp.h"
#include "LoopRig.h"
#include "globalConfigs/ConfigLoop.h"
#include "log.h"

namespace zeph::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kRoute = "/zephapp/get-config";

// A manifest that lists no files but carries the two clock fields, so an accepted reply can be
// seen by its saved manifest and its clock entry alone.
const json kQuietManifest = {{"type", 3}, {"current_time", "2024-05-01T10:00:00"}, {"timezone", "Asia/Kolkata"}};

// The status can be set separately because acceptance hangs on error_code 1, not on the status.
Reply accepted(const json& manifest = kQuietManifest, int status = 200) {
    return Reply::json(status, json{{"error_code", 1}, {"manifest-data", manifest}}.dump());
}
Reply withCode(int status, int code) { return Reply::json(status, json{{"error_code", code}}.dump()); }

class ConfigLoop : public ::testing::Test {
protected:
    // The streak is a global that outlives the store, so without this reset the 503s of one test
    // would count towards the limit in the next.
    void SetUp() override { gGetConfig5xxStreak = 0; }

    // One cycle per scripted reply.
    void runCycles(StoreOnStandIn& on, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) on.store.runGetConfigCycle();
    }

    BackendStandIn standIn;
    StoreOnStandIn rig{standIn};
};

TEST_F(ConfigLoop, TheRequestCarriesTheSessionAndTheTelemetry) {
    standIn.on("POST", kRoute, accepted());
    rig.store.runGetConfigCycle();

    const auto request = standIn.requestsTo("POST", kRoute).at(0);
    EXPECT_EQ(request.header("Authorization").value_or(""), std::string("Bearer ") + kToken);
    EXPECT_EQ(request.header("Cookie").value_or(""), kCookie);
    EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");
    // The doubled parentheses keep the commas inside the braces from splitting the macro argument.
    EXPECT_EQ(json::parse(request.body),
              (json{{"cpu", "3 %"}, {"app_version", "9.8.7"}, {"os", "macOS"}, {"os_version", "14.4"}}));
    EXPECT_EQ(rig.journal.entries().front(), "certificate");  // checked before the request
}

// A run of replies and the state expected after the last of them. The counts cover the whole run,
// not each cycle.
struct Script {
    const char* name;
    std::vector<Reply> replies;  // one request each; a fallback attempt is a request too
    std::size_t reLogins;
    bool signedInAfter;
    int streakAfter;
    // Needed when a cycle uses up two replies, one from the domain and one from the fallback
    // attempt.
    std::size_t cycles = 0;  // 0: one per reply
};

TEST_F(ConfigLoop, ErrorCodesStatusesAndTheServerErrorStreak) {
    const Reply notJson503 = Reply::text(503, "<html>busy</html>");
    // The third server error in a row asks for a new login and sets the streak back to 0. For 503,
    // accepted, 503, 503 it runs 1, 0, 1, 2, so nothing happens. For 503, 404, 503, 503 it runs 1,
    // 1, 2, 3, and the third 503 ends the session. A 404 or a missing response neither adds nor
    // resets. In the dropped case four replies make three cycles, because the middle cycle loses
    // both the domain and the fallback attempt.
    const std::vector<Script> scripts = {
        {"134 with status 401: told once", {withCode(401, 134)}, 1, false, 0},
        {"116 with status 200", {withCode(200, 116)}, 1, false, 0},
        {"401 with another code", {withCode(401, 5)}, 1, false, 0},
        {"401 that is not JSON: only 5xx count", {Reply::text(401, "nope")}, 0, true, 0},
        {"error_code 2 with status 200", {withCode(200, 2)}, 0, true, 0},
        {"200 that is not JSON", {Reply::text(200, "<html>")}, 0, true, 0},
        {"three 503s not JSON", {notJson503, notJson503, notJson503}, 1, false, 0},
        {"three 503s with error_code 7", {withCode(503, 7), withCode(503, 7), withCode(503, 7)}, 1, false, 0},
        {"503, accepted, 503, 503", {notJson503, accepted(), notJson503, notJson503}, 0, true, 2},
        {"404 between 503s keeps the streak", {notJson503, withCode(404, 9), notJson503}, 0, true, 2},
        {"503, 404, 503, 503", {notJson503, withCode(404, 9), notJson503, notJson503}, 1, false, 0},
        {"no response keeps the streak", {notJson503, Reply::dropped(), Reply::dropped(), notJson503}, 0, true, 2, 3},
        {"error_code 1 is accepted whatever the status", {notJson503, notJson503, accepted(kQuietManifest, 500)}, 0, true, 0},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // Streak, session and journal all carry over from the previous script, so each is put back
        // before the next one.
        gGetConfig5xxStreak = 0;
        rig.store.updateLoginSuccess(true);
        rig.journal.clear();
        standIn.onSequence("POST", kRoute, script.replies);

        runCycles(rig, script.cycles != 0 ? script.cycles : script.replies.size());

        EXPECT_EQ(rig.journal.count("re_login"), script.reLogins);
        EXPECT_EQ(rig.store.isLoginSuccess(), script.signedInAfter);
        EXPECT_EQ(gGetConfig5xxStreak, script.streakAfter);
        // None of these replies may stop the app; that is kept for the removed-user codes.
        EXPECT_EQ(rig.journal.count("stop_the_app"), 0u);
    }
}

TEST_F(ConfigLoop, AnErrorCodeSavesNothing) {
    standIn.on("POST", kRoute, withCode(200, 2));
    rig.store.runGetConfigCycle();
    EXPECT_FALSE(std::filesystem::exists(rig.serverFile("manifest.json")));
    // This refusal has no Set-Cookie header either, yet the cookie stays; only an accepted reply
    // without the header empties it.
    EXPECT_EQ(rig.store.getCookies(), kCookie);
}

TEST_F(ConfigLoop, ARemovedUserStopsTheAppReportsAndTearsDown) {
    for (int code : {143, 148}) {
        SCOPED_TRACE(code);
        rig.journal.clear();
        standIn.on("POST", kRoute, withCode(200, code));
        rig.store.runGetConfigCycle();
        // The whole journal is compared, so the order is fixed as well: the app is stopped first,
        // then the report goes out, and the teardown comes last.
        EXPECT_EQ(rig.journal.entries(),
                  (std::vector<std::string>{
                      "certificate", "stop_the_app",
                      "report:User Removed|Invalid user key found|alice|hw-id|9.8.7|macOS|2024-03-05 07:08:09.000|1|2|0",
                      "teardown:user removed: getconfig error_code 143/148"}));
    }
}

TEST_F(ConfigLoop, SetCookieReplacesTheCookieAndItsAbsenceEmptiesIt) {
    // The first reply sets two cookies and only the first header is kept, with its attributes. The
    // second reply sets none.
    standIn.onSequence("POST", kRoute,
                       {accepted().withHeader("Set-Cookie", "sid=NEW; Path=/").withHeader("Set-Cookie", "other=2"),
                        accepted(), accepted()});
    rig.store.runGetConfigCycle();
    EXPECT_EQ(rig.store.getCookies(), "sid=NEW; Path=/");
    rig.store.runGetConfigCycle();
    // The second request still carries the new cookie; it is the reply to that request that
    // empties the stored one. Enrolment differs here, as it keeps the cookie when the header is
    // absent.
    EXPECT_EQ(standIn.requestsTo("POST", kRoute).at(1).header("Cookie").value_or(""), "sid=NEW; Path=/");
    EXPECT_EQ(rig.store.getCookies(), "");
}

TEST_F(ConfigLoop, AnAcceptedReplySavesTheManifestAndAnchorsTheClock) {
    std::filesystem::remove_all(rig.serverFile(""));  // the folder is made when missing
    standIn.on("POST", kRoute, accepted());
    rig.store.runGetConfigCycle();

    // Compared as text, so the four-space indentation and the closing line feed are part of the
    // expectation.
    EXPECT_EQ(readWholeFile(rig.serverFile("manifest.json")), kQuietManifest.dump(4) + "\n");
    EXPECT_EQ(rig.journal.count("clock:2024-05-01T10:00:00|Asia/Kolkata"), 1u);
    EXPECT_EQ(standIn.requests().size(), 1u);  // type 3: nothing compared or downloaded
    EXPECT_EQ(gGetConfig5xxStreak, 0);
}

TEST_F(ConfigLoop, ATypeOneManifestSyncsTheListedFiles) {
    const std::string content = R"({"device_control_policy":{}})";
    standIn.on("GET", "/files/app.json", Reply::text(200, content));
    // The checksum is computed from the served content, so the downloaded file matches its
    // manifest entry.
    const json manifest = {
        {"type", 1},
        {"files", {{"app.json", {{"url", standIn.url("/files/app.json")}, {"md5", CrptoCpp::getContentMd5(content)}}}}}};
    standIn.on("POST", kRoute, accepted(manifest));

    rig.store.runGetConfigCycle();

    EXPECT_EQ(readWholeFile(rig.serverFile("app.json")), content);
    // app.json is more than a saved file: its content becomes the store's live document, and the
    // command loop is told through POLICY_UPDATED.
    EXPECT_EQ(*rig.store.getJsonConfigRef(), json::parse(content));
    EXPECT_EQ(nextCommandOr(rig.commands, MY_SERVICE_START), POLICY_UPDATED);
}

TEST_F(ConfigLoop, ATypeTwoManifestIsFetchedAndSyncedButTheOuterOneIsSaved) {
    // The raw string includes its own double quotes, so the served file is a valid JSON document
    // consisting of one string.
    const std::string content = R"("listed by the fetched manifest")";
    standIn.on("GET", "/files/other.json", Reply::text(200, content));
    const json fetched = {
        {"type", 1},
        {"files", {{"other.json", {{"url", standIn.url("/files/other.json")}, {"md5", CrptoCpp::getContentMd5(content)}}}}}};
    standIn.on("GET", "/manifest", Reply::json(200, fetched.dump()));
    // In a type 2 manifest the app.json entry points at another manifest. Its md5 "x" cannot match
    // the served text, and the fetch is still expected to succeed.
    const json outer = {{"type", 2}, {"files", {{"app.json", {{"url", standIn.url("/manifest")}, {"md5", "x"}}}}}};
    standIn.on("POST", kRoute, accepted(outer));

    rig.store.runGetConfigCycle();

    EXPECT_EQ(readWholeFile(rig.serverFile("other.json")), content);
    EXPECT_EQ(json::parse(readWholeFile(rig.serverFile("manifest.json"))), outer);
    // The fetched manifest passes through a scratch file, which must be gone once the cycle ends.
    EXPECT_FALSE(std::filesystem::exists(zeph::paths::resolve(zeph::paths::kFetchedManifestScratch)));
}

TEST_F(ConfigLoop, AMalformedManifestIsLoggedAndTheNextCycleRuns) {
    CapturedLog log(LOGGER);
    // Three ways to be malformed behind a valid error_code 1: no manifest at all, a clock field
    // that is a number, and a manifest that is an array. Two of them end in the exception line and
    // one in the download/parse line, and all three requests still go out.
    standIn.onSequence("POST", kRoute,
                       {Reply::json(200, R"({"error_code":1})"),
                        accepted(json{{"type", 3}, {"current_time", 17}}), accepted(json::array({1}))});
    runCycles(rig, 3);
    EXPECT_EQ(log.count("EXCEPTION in Get config Api! [" + standIn.baseUrl() + kRoute + "]"), 2u);
    EXPECT_EQ(log.count("Manifest Json type download/parse failed!!"), 1u);
    EXPECT_EQ(standIn.countTo("POST", kRoute), 3u);
}

// Replies the bounded reader refuses: each is a clean error naming the reply, handled like a reply
// that is not JSON (nothing saved, the session kept, no retry at the fallback address).
TEST_F(ConfigLoop, RepliesPastTheCapsAreRefusedCleanly) {
    const std::string deep = deeplyNested();
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
    };
    // The nesting is placed once in error_code and once deep inside the manifest, so the depth
    // limit has to hold for the whole reply and not just for the fields read first. The third case
    // is about size: 9 MiB is 9437184 bytes, above the cap of 8388608.
    const std::vector<Case> cases = {
        {"error_code nested 100000 deep", Reply::json(200, R"({"error_code":)" + deep + "}"),
         "get-config reply is nested deeper than 64 levels"},
        {"manifest-data nested 100000 deep",
         Reply::json(200, R"({"error_code":1,"manifest-data":{"type":1,"files":)" + deep + "}}"),
         "get-config reply is nested deeper than 64 levels"},
        {"a 9 MiB reply", Reply::pattern(9u * 1024 * 1024, "application/json"),
         "get-config reply is too large: more than 8388608 bytes, receiving stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.clearRoutes();
        standIn.on("POST", kRoute, c.reply);
        // Taken before the cycle so that the check below measures this case alone, whatever the
        // earlier cases added.
        const std::size_t before = standIn.countTo("POST", kRoute);
        CapturedLog log(LOGGER);

        rig.store.runGetConfigCycle();

        EXPECT_TRUE(log.has("[error] json fetched from get config is Invalid! ErrorMsg: [" + c.error + "]"));
        // Bounds every line, so a refused reply cannot end up in the log at full length through
        // the error message.
        for (const std::string& line : log.lines()) EXPECT_LT(line.size(), 4096u) << line.substr(0, 200);
        EXPECT_EQ(standIn.countTo("POST", kRoute), before + 1);
        EXPECT_FALSE(std::filesystem::exists(rig.serverFile("manifest.json")));
        EXPECT_EQ(rig.store.getCookies(), kCookie);
        EXPECT_TRUE(rig.store.isLoginSuccess());
        EXPECT_EQ(rig.journal.count("clock:2024-05-01T10:00:00|Asia/Kolkata"), 0u);
    }
}

// A reply under the cap is taken whole; only its log line is cut.
TEST_F(ConfigLoop, ALargeReplyUnderTheCapIsTakenWholeAndLoggedCut) {
    json manifest = kQuietManifest;
    // 7 MiB is 7340032 bytes, which leaves the whole reply, with its other fields, below the cap
    // of 8388608.
    manifest["padding"] = std::string(7u * 1024 * 1024, 'p');
    const std::string body = json{{"error_code", 1}, {"manifest-data", manifest}}.dump();
    standIn.on("POST", kRoute, Reply::json(200, body));
    CapturedLog log(LOGGER);

    rig.store.runGetConfigCycle();

    EXPECT_EQ(json::parse(readWholeFile(rig.serverFile("manifest.json"))), manifest);
    EXPECT_EQ(rig.journal.count("clock:2024-05-01T10:00:00|Asia/Kolkata"), 1u);
    const std::string prefix = "[info] Data fetched from get config: [";
    const std::vector<std::string> lines = log.lines();
    const auto fetched = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    ASSERT_NE(fetched, lines.end());
    // The line holds the first 2048 bytes, an ellipsis written as its three UTF-8 bytes, and the
    // full size. The first closing bracket ends the cut note and the second ends the log message.
    EXPECT_EQ(*fetched, prefix + body.substr(0, 2048) + "\xE2\x80\xA6 [cut, " + std::to_string(body.size()) + " bytes in all]]");
}

// The manifest a type-2 manifest points at goes through the same reader.
TEST_F(ConfigLoop, AFetchedManifestNestedPastTheCapIsACleanError) {
    standIn.on("GET", "/manifest", Reply::json(200, deeplyNested()));
    const json outer = {{"type", 2}, {"files", {{"app.json", {{"url", standIn.url("/manifest")}, {"md5", "x"}}}}}};
    standIn.on("POST", kRoute, accepted(outer));
    CapturedLog log(LOGGER);

    rig.store.runGetConfigCycle();

    const std::string scratch = zeph::paths::resolve(zeph::paths::kFetchedManifestScratch);
    EXPECT_TRUE(log.has("[error] Manifest Json parse failed!! ERROR: [fetched manifest " + scratch +
                        ": nested deeper than 64 levels]"));
    EXPECT_FALSE(std::filesystem::exists(scratch));
    // The outer manifest was readable, so it is saved even though the one it points at was
    // refused.
    EXPECT_EQ(json::parse(readWholeFile(rig.serverFile("manifest.json"))), outer);
    // The fallback value comes back, which means that no command was queued: a failed fetch must
    // not announce a new policy.
    EXPECT_EQ(nextCommandOr(rig.commands, MY_SERVICE_START), MY_SERVICE_START);
}

TEST_F(ConfigLoop, TheFallbackAddressIsTriedWithTheCertificateCheckedForTheDomain) {
    // backend.test points where nothing listens; the fallback address is the stand-in.
    StoreOnStandIn unreachable(standIn, "127.0.0.1", {{"backend.test", "127.0.0.2"}});
    CapturedLog log(LOGGER);
    standIn.on("POST", kRoute, accepted());
    unreachable.store.runGetConfigCycle();
    EXPECT_EQ(standIn.countTo("POST", kRoute), 1u);
    EXPECT_TRUE(log.has("[error] DNS resolution failed, retrying with server IP: [127.0.0.1]"));
    EXPECT_TRUE(std::filesystem::exists(unreachable.serverFile("manifest.json")));

    // A server at the fallback address whose certificate is valid for that address but not for
    // the domain is refused.
    BackendOptions options;
    options.serverCert = TestPki::shared().serverRoot().issue(LeafSpec{"localhost", {"localhost"}, {"127.0.0.1"}});
    BackendStandIn impostor(options);
    impostor.on("POST", kRoute, accepted());
    StoreOnStandIn fooled(impostor, "127.0.0.1", {{"backend.test", "127.0.0.2"}});
    fooled.store.runGetConfigCycle();
    // The connection is refused during the TLS handshake, before any HTTP request is sent, so the
    // token and cookie never reach this server.
    EXPECT_EQ(impostor.countTo("POST", kRoute), 0u);
    EXPECT_FALSE(std::filesystem::exists(fooled.serverFile("manifest.json")));
    // A refused certificate counts as no response and does not sign the user out.
    EXPECT_TRUE(fooled.store.isLoginSuccess());
}

TEST_F(ConfigLoop, AnExtraRootIsTrustedBesideTheSystemOnes) {
    const std::string content = R"("listed")";
    standIn.on("GET", "/files/other.json", Reply::text(200, content));
    const json manifest = {
        {"type", 1},
        {"files", {{"other.json", {{"url", standIn.url("/files/other.json")}, {"md5", CrptoCpp::getContentMd5(content)}}}}}};
    standIn.on("POST", kRoute, accepted(manifest));

    rig.services->tls.caCertPath.clear();  // the system's roots alone do not know the stand-in
    rig.store.runGetConfigCycle();
    EXPECT_EQ(standIn.countTo("POST", kRoute), 0u);

    // The setting is changed on the services object the store already uses, and the very next
    // cycle has to pick it up.
    rig.services->tls.extraCaCertPath = standIn.rootCaPath();
    rig.store.runGetConfigCycle();
    EXPECT_EQ(standIn.countTo("POST", kRoute), 1u);
    EXPECT_EQ(readWholeFile(rig.serverFile("other.json")), content);
}

TEST_F(ConfigLoop, TheLoopWaitsFirstAndIdlesWhileSignedOut) {
    rig.store.updateLoginSuccess(false);
    // The first reply is unusable on purpose, to show that the loop survives it and takes the
    // second one.
    standIn.onSequence("POST", kRoute, {Reply::text(200, "not json"), accepted()});
    std::thread loop([this] { rig.store.getConfigThread(); });

    for (int i = 0; i < 3; ++i) {
        // The clock may only be moved once the loop is asleep. Advancing earlier would let the
        // loop start its wait from the later time and miss the step.
        ASSERT_TRUE(rig.clock.waitForSleepers(1, 5s));
        rig.clock.advance(10s);
    }
    // Waits for the loop to be asleep again, so its third wake-up is over before the requests are
    // counted.
    ASSERT_TRUE(rig.clock.waitForSleepers(1, 5s));
    EXPECT_EQ(standIn.requests().size(), 0u);

    rig.store.updateLoginSuccess(true);
    rig.clock.advance(9s);  // the interval has not passed yet
    EXPECT_EQ(rig.clock.sleepers(), 1u);
    EXPECT_EQ(standIn.requests().size(), 0u);
    // 9 s plus 1 s completes the 10 s interval. The 5 s limits on the waits are real time and only
    // bound how long a broken loop can hold up the test.
    rig.clock.advance(1s);
    EXPECT_TRUE(standIn.waitForRequest("POST", kRoute, 1, 5s).has_value());
    // The loop going back to sleep marks the end of the cycle. The request alone would not, since
    // the reply is still being handled when it is seen.
    ASSERT_TRUE(rig.clock.waitForSleepers(1, 5s));

    rig.clock.advance(10s);  // a reply that is not JSON did not end the loop
    EXPECT_TRUE(standIn.waitForRequest("POST", kRoute, 2, 5s).has_value());
    ASSERT_TRUE(rig.clock.waitForSleepers(1, 5s));
    EXPECT_TRUE(std::filesystem::exists(rig.serverFile("manifest.json")));

    // The thread works on the rig, so it has to be stopped and joined before the fixture is
    // destroyed.
    rig.store.stopGetConfigThread();
    loop.join();
    EXPECT_EQ(standIn.countTo("POST", kRoute), 2u);
}

// Real log files under the temporary root, searched for the secrets afterwards.
TEST_F(ConfigLoop, NoLogFileHoldsTheTokenOrTheCookie) {
    ASSERT_TRUE(initializeLoggingSystems());
    const std::string rotated = "sid=ROTATED-SECRET-51c2";
    const std::string content = R"("policy file")";
    standIn.on("GET", "/files/other.json", Reply::text(200, content));
    const json manifest = {
        {"type", 1},
        {"files", {{"other.json", {{"url", standIn.url("/files/other.json")}, {"md5", CrptoCpp::getContentMd5(content)}}}}}};
    // Three paths that might log a secret: a rotated cookie together with a file download, a reply
    // that ends the session, and a server error that is not JSON.
    standIn.onSequence("POST", kRoute,
                       {accepted(manifest).withHeader("Set-Cookie", rotated), withCode(401, 134), Reply::text(503, "x")});
    runCycles(rig, 3);
    std::string certificate;
    std::string error;
    // The 134 reply signed the store out, and enrolment would then stop before building a request.
    // The result of the call is ignored; only what it writes to the log matters.
    rig.store.updateLoginSuccess(true);
    rig.store.enrollCertificateApi("csr", certificate, error);
    // The log files are read right below, so everything still buffered has to be written out
    // first.
    ASSERT_TRUE(flushAllLoggers(5s));

    std::string everything;
    for (const auto& item : std::filesystem::recursive_directory_iterator(zeph::paths::resolve(zeph::paths::kLogDir))) {
        if (item.is_regular_file()) everything += readWholeFile(item.path().string());
    }
    // The handles and spdlog's registry each keep a logger alive, so both are cleared. Otherwise
    // later tests would find loggers that still point at files under this test's root.
    for (auto* handle : {&LOGGER, &LOGGER_DC, &LOGGER_AC, &LOGGER_DLP, &LOGGER_SP, &EVENTS_LOGGER}) handle->reset();
    spdlog::drop_all();

    // These two checks give the ones below their meaning: the log was really written and read, and
    // the header was traced in its masked form, so a missing secret is not just an empty file.
    ASSERT_NE(everything.find("Get config Api calling"), std::string::npos);
    ASSERT_NE(everything.find("Authorization: <masked>"), std::string::npos);
    EXPECT_EQ(everything.find("tok-SECRET"), std::string::npos);
    EXPECT_EQ(everything.find("COOKIE-SECRET"), std::string::npos);
    EXPECT_EQ(everything.find("ROTATED-SECRET"), std::string::npos);
}

}  // namespace
}  // namespace zeph::testing
