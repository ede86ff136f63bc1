// The device sign-in against the HTTPS stand-in, with the real daemon calls over a scripted
// daemon end: the request, the session handed over, the refusal codes, the ticker and what
// reaches the log and the error reports.
#include <gtest/gtest.h>

#include <QFile>

#include <optional>

#include "BackendStandIn.h"
#include "app/config/config_manager.h"
#include "app/constants/app_paths.h"
#include "app/controller/auth_manager.h"
#include "app/controller/vpn_manager_entry.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/itsm/data/itsm_session.h"
#include "app/model/global_data.h"
#include "app/model/show_text.h"
#include "app/service/auth_service.h"
#include "app/service/backend_http.h"
#include "app/tests/fakes/linked_daemon.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "varn/EventJson.h"

using namespace std::chrono_literals;
using nlohmann::json;
using zeph::testing::BackendStandIn;
using zeph::testing::Reply;

namespace {

constexpr const char* kRoute = "/zephapp/user-login";
constexpr const char* kKey = "42_k3yS3cretValue";
constexpr const char* kToken = "tok-S3CRET-access-0123456789";
constexpr const char* kSetAccessToken = "setAccessTokenWithToken:cookie:username:reply:";
constexpr const char* kSetUninstallFlag = "setUninstallFlag:reply:";
constexpr const char* kGetHardwareInfo = "getHardwareInfoWithReply:";

// Counts the calls instead of running a VPN, so a case can tell how often the sign-in started or
// disposed of it.
struct RecordingVpn : VpnManagerEntry {
    void initialize() override { ++started; }
    void dispose() override { ++disposed; }
    int started = 0;
    int disposed = 0;
};

// One app's sign-in parts, fresh for each case.
struct SignIn {
    // Members are built in the order they are declared, not the order written here. The service is
    // handed data and reachability, and the manager is handed the service, texts and removal, so
    // those must stay declared above their users. Destruction runs the other way, manager first.
    SignIn(AppLogger& logger, const QString& url)
        : data(logger), service(logger, data, reachability, url), manager(logger, service, texts, removal) {}
    GlobalData data;
    ItsmReachability reachability;
    ShowText texts;
    DeviceRemoval removal;
    AuthService service;
    AuthManager manager;
};

// A complete answer that signs in. It has no error_code, so a case can add one or spoil single
// fields of its own copy.
json sessionAnswer() {
    return json{{"status_code", 200}, {"token", {{"access", kToken}}}, {"username", "Ann"}, {"organization_id", 7}, {"user_id", 9}};
}

// The cookies travel as two separate headers, which lets a case check both the joined text for the
// daemon and the split cookies for ITSM.
Reply signedIn(json answer = sessionAnswer()) {
    return Reply::json(200, answer.dump()).withHeader("Set-Cookie", "csrftoken=xyz; Path=/").withHeader("Set-Cookie", "usersessionid=c00kieS3cret; Path=/");
}

class AuthManagerTest : public LoggerFixture {
protected:
    AuthManagerTest() {
        root.writeConfig(QStringLiteral(R"({"logger": {"enabled": true, "path": {"macos_logger_path": "%1"}},
            "backend_server": {"address": "https://backend.test", "port": %2}, "login_request_interval": 10})")
                             .arg(logPath())
                             .arg(standIn.port())
                             .toUtf8());
        ConfigManager::loadConfig();
        readyLogger();
        startRecordedReporting();
        BackendHttpSetup setup;
        setup.trust.extraRootsPem = standIn.rootCaPem();
        setup.trust.resolve = {standIn.curlResolveEntry()};
        setBackendHttpSetupForTest(setup);
        writeKey(kKey);
        // An answer array holds the reply's arguments in order: here the hardware id, then the MAC
        // address, which come back as hardware_value and mac_address in the request body.
        link.daemon.answer(kGetHardwareInfo, json::array({"HW-0001", "3c:22:fb:0a:01:ff"}));
        link.daemon.answer(kSetAccessToken, json::array({true}));
        link.daemon.answer(kSetUninstallFlag, json::array({true}));
        setVpnManager(&vpn);
        EXPECT_TRUE(link.linked());
    }
    ~AuthManagerTest() override {
        setVpnManager(nullptr);
        setBackendHttpSetupForTest(std::nullopt);
    }

    void writeKey(const QByteArray& key) { AppTestRoot::writeFile(app_paths::enrolmentKeyFile(), key); }
    QString url() const { return QString::fromStdString(standIn.url(kRoute)); }
    std::unique_ptr<SignIn> newSignIn() { return std::make_unique<SignIn>(*logger, url()); }

    std::size_t daemonCalls(const std::string& selector) const {
        std::size_t count = 0;
        // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
        for (const json& request : link.daemon.requests()) count += request["method"] == selector;
        return count;
    }
    std::vector<json> daemonArgs(const std::string& selector) const {
        std::vector<json> args;
        for (const json& request : link.daemon.requests()) {
            if (request["method"] == selector) args.push_back(request["args"]);
        }
        return args;
    }
    bool eventSent(const std::string& message) const {
        for (const varn::Event& event : reports->all()) {
            // The whole message has to match; a longer message that contains the text does not
            // count.
            if (event.message == message) return true;
        }
        return false;
    }
    // One attempt, run to its end.
    void attempt(SignIn& signIn) {
        // loginOnce is called directly, without setupAuthIsolate, so the identity that the daemon
        // would supply is set by hand. Calling this again gives exactly one more attempt, with no
        // need to move the clock.
        signIn.data.setHardwareId("HW-0001");
        signIn.data.setMac("3c:22:fb:0a:01:ff");
        signIn.manager.loginOnce();
        ASSERT_TRUE(waitUntil([&] { return !signIn.manager.attemptInFlight(); }));
    }
    QString logText() const { return QString::fromUtf8(AppTestRoot::readFile(logPath())); }

    BackendStandIn standIn;
    LinkedDaemon link;
    RecordingVpn vpn;
};

TEST_F(AuthManagerTest, ASignInHandsTheSessionToTheDaemonAndKeepsSecretsOutOfTheLogAndReports) {
    // The hub is reached through a static call and may hold a session from an earlier case, so the
    // test compares generations rather than expecting a fixed number.
    const std::int64_t generationBefore = ItsmSessionHub::app().generation();
    // The route must stand before setupAuthIsolate, because the first attempt goes out without
    // waiting for an interval.
    standIn.on("POST", kRoute, signedIn());
    auto signIn = newSignIn();
    signIn->manager.setupAuthIsolate();

    ASSERT_TRUE(waitUntil([&] { return signIn->manager.loggedIn(); }));

    ASSERT_EQ(standIn.countTo("POST", kRoute), 1u);
    const auto request = standIn.requests()[0];
    // Compared as text, so the order of the fields and the absence of spaces count too.
    EXPECT_EQ(request.body, R"({"os":32,"hardware_value":"HW-0001","key_value":"42_k3yS3cretValue","mac_address":"3c:22:fb:0a:01:ff"})");
    EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json; charset=utf-8");
    ASSERT_EQ(daemonArgs(kSetAccessToken).size(), 1u);
    // The arguments follow the selector: token, cookie, username. The cookie text is both
    // Set-Cookie values joined with "; ", attributes such as Path included.
    EXPECT_EQ(daemonArgs(kSetAccessToken)[0], json::array({kToken, "csrftoken=xyz; Path=/; usersessionid=c00kieS3cret; Path=/", "Ann"}));
    EXPECT_EQ(signIn->data.orgId(), 7);
    EXPECT_EQ(signIn->data.userId(), 9);
    EXPECT_EQ(signIn->data.userName(), QStringLiteral("Ann"));
    EXPECT_EQ(signIn->texts.greeting(), QStringLiteral("Hi Ann"));
    EXPECT_EQ(signIn->texts.error(), QString());
    EXPECT_EQ(vpn.started, 1);
    // ITSM holds the session, each Set-Cookie line a cookie of its own.
    const std::optional<ItsmSession>& itsm = ItsmSessionHub::app().session();
    ASSERT_TRUE(itsm);
    EXPECT_GT(itsm->generation(), generationBefore);
    EXPECT_EQ(itsm->token(), QString::fromLatin1(kToken));
    // The account is built from organization_id 7 and user_id 9, with a colon between them.
    EXPECT_EQ(itsm->account(), std::optional<QString>(QStringLiteral("7:9")));
    // Unlike the text handed to the daemon, this header has lost the Path attributes and keeps
    // just the name=value pairs.
    EXPECT_EQ(itsm->cookieHeader(), QStringLiteral("csrftoken=xyz; usersessionid=c00kieS3cret"));
    ASSERT_TRUE(signIn->manager.session());
    EXPECT_EQ(signIn->manager.session()->cookies, QStringLiteral("csrftoken=xyz; Path=/; usersessionid=c00kieS3cret; Path=/"));
    EXPECT_EQ(signIn->reachability.failures(), 0);
    EXPECT_TRUE(signIn->reachability.lastContact());
    EXPECT_TRUE(eventSent("[login][frontend] login SUCCESS — session established, starting VPN"));

    // Signed in: ticks change nothing.
    clock.advance(30s);
    turnLoopFor(200ms);
    EXPECT_EQ(standIn.countTo("POST", kRoute), 1u);

    const QString log = logText();
    // The log says that the hardware value and MAC address are set and that the key is well
    // formed, without printing any of them.
    EXPECT_TRUE(log.contains("AuthService: Request Data: {'os':32, 'hardware_value':set, key well formed: true, 'mac_address':set}")) << log;
    EXPECT_TRUE(log.contains("AuthManager: Linux/Mac: isSendToken succeessful: true")) << log;
    // The answer is logged by its key names alone. api_key, cookies and hardware_id are not in the
    // server's JSON; the sign-in has added them by this point.
    EXPECT_TRUE(log.contains("Result: status_code 200, error_code none, keys [api_key, cookies, hardware_id, organization_id, "
                             "status_code, token, user_id, username]"))
        << log;
    std::string reported;
    // Each event is serialised whole, so a secret is found in whichever field it sits, not just in
    // the message.
    for (const varn::Event& event : reports->all()) reported += varn::eventToJson(event);
    // The key is searched for without its leading "42_", so a copy of the remainder alone would be
    // caught as well.
    for (const char* secret : {kToken, "c00kieS3cret", "k3yS3cretValue"}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(log.contains(QLatin1String(secret)));
        EXPECT_EQ(reported.find(secret), std::string::npos);
    }
}

// Runs a fresh sign-in per row and checks the ticker, the uninstall flag, the removal, the shown
// text and the reported event. The code may sit at the top level of the answer or inside "data",
// and the two places differ in what they show and report.
TEST_F(AuthManagerTest, EachRefusalCodeDoesWhatItSays) {
    struct Row {
        const char* name;
        int status;
        json answer;
        // Written to the key file before the sign-in starts. It decides what a 143 does: with a
        // well-formed key the device is removed, while a malformed or empty one leaves the ticker
        // running and sends no flag.
        QByteArray key;
        bool ticking;  // afterwards
        bool flagSent;
        // True for a 143 with a well-formed key. A 148 also sends the flag and stops the ticker,
        // yet leaves this false.
        bool removed;
        QString shownError;
        const char* event;  // sent to error reporting, "" for none
        // Defaults to false, so only the row that ends in a session has to name it.
        bool signedIn = false;
    };
    const QString invalidKey = QStringLiteral("Invalid User Key");
    // A top-level 148 needs an error_message to count as an uninstall order: with "Uninstall
    // required" the flag goes out, without it the attempt is a plain "Login failed" and ticking
    // goes on. A 143 inside "data" removes the device just as a top-level one does, but shows no
    // text and reports no event. In the last row the HTTP status is 200 while status_code in the
    // body is 401, and that alone stops the ticker silently.
    const Row rows[] = {
        {"134", 200, {{"status_code", 200}, {"error_code", 134}}, kKey, true, false, false, "", ""},
        {"143, well-formed key", 401, {{"error_code", 143}, {"error_message", "bad key"}}, kKey, false, true, true, invalidKey,
         "Login rejected: invalid user key"},
        {"143, malformed key", 401, {{"error_code", 143}}, "not a key", true, false, false, invalidKey, "Login rejected: invalid user key"},
        {"143, empty key", 401, {{"error_code", 143}}, "", true, false, false, invalidKey, "Login rejected: invalid user key"},
        {"148 with message", 200, {{"error_code", 148}, {"error_message", "Uninstall required"}}, kKey, false, true, false,
         "Uninstall required", "Login rejected: uninstall required"},
        {"148 without message", 200, {{"error_code", 148}}, kKey, true, false, false, "", "Login failed"},
        {"data 134", 200, {{"status_code", 200}, {"data", {{"error_code", 134}}}}, kKey, true, false, false, "", ""},
        {"data 143", 200, {{"status_code", 200}, {"data", {{"error_code", 143}}}}, kKey, false, true, true, "", ""},
        {"data 143, malformed key", 200, {{"status_code", 200}, {"data", {{"error_code", 143}}}}, "x", true, false, false, "", ""},
        {"data 148", 200, {{"status_code", 200}, {"error_message", "Remove me"}, {"data", {{"error_code", 148}}}}, kKey, false, true,
         false, "Remove me", ""},
        {"other code with message", 400, {{"error_code", 500}, {"error_message", "Server says no"}}, kKey, true, false, false,
         "Server says no", ""},
        {"other code without message", 400, {{"error_code", 500}}, kKey, true, false, false, "", ""},
        {"error_code 1 is no error", 200, [] { json a = sessionAnswer(); a["error_code"] = 1; return a; }(), kKey, true, false,
         false, "", "[login][frontend] login SUCCESS — session established, starting VPN", true},
        {"no status 200", 200, {{"status_code", 401}}, kKey, false, false, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports->clear();
        writeKey(row.key);
        standIn.on("POST", kRoute, [&row](const zeph::testing::RecordedRequest&) {
            Reply reply = Reply::json(row.status, row.answer.dump());
            // Every row gets a cookie, because the row with error_code 1 has to sign in and an
            // answer without cookies fails.
            return reply.withHeader("Set-Cookie", "sessionid=c00kieS3cret");
        });
        const std::size_t flagsBefore = daemonCalls(kSetUninstallFlag);
        const std::size_t requestsBefore = standIn.countTo("POST", kRoute);
        auto signIn = newSignIn();
        signIn->manager.setupAuthIsolate();
        // Waiting for the request comes first: attemptInFlight is also false before the attempt
        // has begun, so the next wait alone could pass too early.
        ASSERT_TRUE(waitUntil([&] { return standIn.countTo("POST", kRoute) > requestsBefore; }));
        ASSERT_TRUE(waitUntil([&] { return !signIn->manager.attemptInFlight(); }));
        turnLoopFor(100ms);  // the uninstall flag's answer

        EXPECT_EQ(signIn->manager.ticking(), row.ticking);
        EXPECT_EQ(signIn->manager.loggedIn(), row.signedIn);
        EXPECT_EQ(daemonCalls(kSetUninstallFlag) - flagsBefore, row.flagSent ? 1u : 0u);
        EXPECT_EQ(signIn->manager.uninstalling(), row.flagSent);
        EXPECT_EQ(signIn->removal.removed(), row.removed);
        EXPECT_EQ(signIn->texts.error(), row.shownError);
        if (*row.event != '\0') {
            EXPECT_TRUE(eventSent(row.event));
        }
        // The other refusal events must be absent. Turning one side into a std::string makes the
        // comparison go by text rather than by pointer.
        for (const char* event : {"Login rejected: invalid user key", "Login rejected: uninstall required", "Login failed"}) {
            if (std::string(event) != row.event) {
                EXPECT_FALSE(eventSent(event)) << event;
            }
        }
        if (row.flagSent) {
            // Removal is final for the process: a restart of the sign-in is refused.
            signIn->manager.freshLogin();
            EXPECT_FALSE(signIn->manager.ticking());
            EXPECT_TRUE(logText().contains("AuthManager: uninstall in progress — skipping freshLogin."));
        }
        signIn.reset();
        standIn.clearRoutes();
    }
}

// A failed hardware query ends the tick before any request, but leaves the ticker running: the
// tick 10s later asks the daemon again, which makes two queries and still no POST.
TEST_F(AuthManagerTest, WithoutHardwareInfoNoAttemptIsMade) {
    link.daemon.fail(kGetHardwareInfo, "no identity");
    standIn.on("POST", kRoute, signedIn());
    auto signIn = newSignIn();
    signIn->manager.setupAuthIsolate();
    ASSERT_TRUE(waitUntil([&] { return !link.daemon.requests().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return logText().contains("AuthManager: no start login once"); }));
    clock.advance(10s);
    ASSERT_TRUE(waitUntil([&] { return daemonCalls(kGetHardwareInfo) == 2; }));
    turnLoopFor(100ms);
    EXPECT_EQ(standIn.countTo("POST", kRoute), 0u);
}

TEST_F(AuthManagerTest, TheFirstAttemptIsAtOnceThenOnePerIntervalAndAStalledOneBlocksTheNext) {
    // Code 134 is used because it ends an attempt without signing in and without stopping the
    // ticker, so later ticks have work to do.
    standIn.on("POST", kRoute, Reply::json(200, R"({"status_code":200,"error_code":134})"));
    auto signIn = newSignIn();
    signIn->manager.setupAuthIsolate();
    ASSERT_TRUE(waitUntil([&] { return standIn.countTo("POST", kRoute) >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return !signIn->manager.attemptInFlight(); }));
    // Real time passes here but the test clock is not advanced, so no second attempt may appear.
    turnLoopFor(100ms);
    EXPECT_EQ(standIn.countTo("POST", kRoute), 1u);

    // The second attempt gets a reply that hangs, which keeps it in flight when the third tick
    // comes. That tick logs that it starts none, and the count stays at 2.
    standIn.on("POST", kRoute, Reply::stalled());
    clock.advance(10s);
    ASSERT_TRUE(waitUntil([&] { return standIn.countTo("POST", kRoute) >= 2; }));
    clock.advance(10s);
    ASSERT_TRUE(waitUntil([&] { return logText().contains("this tick starts none"); }));
    EXPECT_EQ(standIn.countTo("POST", kRoute), 2u);
    EXPECT_TRUE(signIn->manager.attemptInFlight());

    standIn.on("POST", kRoute, Reply::json(200, R"({"status_code":200,"error_code":134})"));
    // Ends the hanging attempt; the in-flight mark must then clear, or every later tick would be
    // turned away.
    standIn.releaseStalled();
    ASSERT_TRUE(waitUntil([&] { return !signIn->manager.attemptInFlight(); }));
}

TEST_F(AuthManagerTest, ReachabilityCountsNetworkFailuresAndAnyAnswerAsContact) {
    auto signIn = newSignIn();
    // An HTTP 500 is a failed sign-in but still proof that the backend was reached, so it counts
    // as contact and not as a network failure.
    standIn.on("POST", kRoute, Reply::json(500, R"({"detail":"boom"})"));
    attempt(*signIn);
    EXPECT_TRUE(signIn->reachability.lastContact());
    EXPECT_EQ(signIn->reachability.failures(), 0);

    BackendHttpSetup unreachable;
    unreachable.trust.resolve = {"backend.test:" + std::to_string(standIn.port()) + ":127.0.0.2"};
    setBackendHttpSetupForTest(unreachable);
    attempt(*signIn);
    attempt(*signIn);
    EXPECT_EQ(signIn->reachability.failures(), 2);
    EXPECT_TRUE(eventSent("Login failed"));
    // A lower bound, one dispose for each unreachable attempt. The test leaves open whether the
    // earlier HTTP 500 added another.
    EXPECT_GE(vpn.disposed, 2);
}

TEST_F(AuthManagerTest, BadAnswersFailTheAttemptWithoutACrash) {
    struct Row {
        const char* name;
        Reply reply;
        // A fragment of the log line that names the cause, which shows that the row failed for its
        // own reason and not for some other.
        const char* logged;
    };
    // The first body is 1,048,586 spaces, ten bytes past the limit. The row with a numeric token
    // carries a cookie so that the token is what fails, while the last row sends a full session
    // without Set-Cookie so that the cookies are what is missing.
    const Row rows[] = {
        {"over 1 MiB", Reply::json(200, std::string(1024 * 1024 + 10, ' ')), "reply too large"},
        {"not JSON", Reply::json(200, "<html>oops</html>"), "FormatError: sign-in answer"},
        {"not an object", Reply::json(200, "[1,2]"), "not a JSON object"},
        {"token not a text", Reply::json(200, R"({"status_code":200,"token":{"access":5},"username":"Ann"})")
                                 .withHeader("Set-Cookie", "a=1"),
         "the access token is not a text"},
        {"no cookies", Reply::json(200, sessionAnswer().dump()), "the session cookies is not a text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports->clear();
        standIn.on("POST", kRoute, row.reply);
        auto signIn = newSignIn();
        attempt(*signIn);
        EXPECT_FALSE(signIn->manager.loggedIn());
        EXPECT_TRUE(eventSent("Login failed"));
        EXPECT_TRUE(logText().contains(QLatin1String(row.logged))) << row.logged;
        // No baseline is needed: none of the rows may get as far as handing a token to the daemon,
        // so the total stays at zero through the loop.
        EXPECT_EQ(daemonCalls(kSetAccessToken), 0u);
    }
}

TEST_F(AuthManagerTest, IdsThatAreNotIntegersReadAsAbsent) {
    const std::int64_t generationBefore = ItsmSessionHub::app().generation();
    json answer = sessionAnswer();
    // One id is a text that looks like a number and the other a fraction. Neither is converted or
    // rounded: both ids are left unset, and the sign-in itself still succeeds.
    answer["organization_id"] = "7";
    answer["user_id"] = 9.5;
    standIn.on("POST", kRoute, signedIn(answer));
    auto signIn = newSignIn();
    attempt(*signIn);
    EXPECT_TRUE(signIn->manager.loggedIn());
    EXPECT_FALSE(signIn->data.orgId());
    EXPECT_FALSE(signIn->data.userId());
    ASSERT_TRUE(ItsmSessionHub::app().session());
    // Shows that the session in the hub comes from this sign-in and was not left there by an
    // earlier case.
    EXPECT_GT(ItsmSessionHub::app().generation(), generationBefore);
    // With both ids absent there is nothing to form an account from, so it stays empty instead of
    // holding a partial "org:user" text.
    EXPECT_FALSE(ItsmSessionHub::app().session()->account());
}

TEST_F(AuthManagerTest, AMissingKeyFileFailsEveryAttemptWithoutARequest) {
    // A missing file differs from an empty one: the empty key in the refusal table is still sent
    // and refused by the server, whereas here the attempt ends before any request.
    QFile::remove(app_paths::enrolmentKeyFile());
    auto signIn = newSignIn();
    attempt(*signIn);
    EXPECT_TRUE(eventSent("Login failed"));
    EXPECT_TRUE(logText().contains("AuthService: API key is not found."));
    EXPECT_EQ(standIn.requests().size(), 0u);
}

TEST_F(AuthManagerTest, TheUninstallFlagGoesOncePerProcess) {
    auto signIn = newSignIn();
    signIn->manager.sendUninstallFlag();
    // Called straight after the first, before the test has waited for any answer, so the skip has
    // to rest on the flag having been sent and not on its delivery.
    signIn->manager.sendUninstallFlag();
    ASSERT_TRUE(waitUntil([&] { return !link.daemon.requests().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return eventSent("[uninstall][frontend] SET_UNINSTALL_FLAG delivered to backend OK — backend should now run teardown"); }));
    EXPECT_EQ(daemonCalls(kSetUninstallFlag), 1u);
    EXPECT_TRUE(eventSent("[uninstall][frontend] SET_UNINSTALL_FLAG already sent — skipping duplicate"));
}

TEST_F(AuthManagerTest, AfterA143TheRemovalSendsTheFlagAgainOnItsLadderAndLogsTheDaemonsAnswer) {
    standIn.on("POST", kRoute, Reply::json(401, R"({"error_code":143})"));
    auto signIn = newSignIn();
    // Taken before the attempt, on the test clock, because the re-send times below are all counted
    // from this moment.
    const auto start = clock.now();
    attempt(*signIn);
    ASSERT_TRUE(waitUntil([&] { return daemonCalls(kSetUninstallFlag) == 1; }));
    // The refusal has given the removal a re-send action of its own, separate from
    // sendUninstallFlag, whose once-per-process guard would block any repeat.
    EXPECT_TRUE(signIn->removal.resend());
    // The sign-in's own repeat is still skipped.
    signIn->manager.sendUninstallFlag();
    turnLoopFor(50ms);
    EXPECT_EQ(daemonCalls(kSetUninstallFlag), 1u);

    // Times since the start, not pauses. The gaps between them are 60s, 300s, 900s and then 1800s
    // three times.
    const std::chrono::seconds ladder[] = {60s, 360s, 1260s, 3060s, 4860s, 6660s};
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const auto due = start + ladder[n - 1];
        // Stops one second short of the due time. For n = 2 the clock stands at 60s and the next
        // re-send is due at 360s, so it moves by 299s, and the last second follows after the
        // check.
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(due - clock.now() - 1s));
        turnLoopFor(20ms);
        // The first flag plus n - 1 re-sends make n calls; once the last second has passed, the
        // count becomes n + 1.
        EXPECT_EQ(daemonCalls(kSetUninstallFlag), static_cast<std::size_t>(n));  // not before its time
        clock.advance(1s);
        ASSERT_TRUE(waitUntil([&] { return daemonCalls(kSetUninstallFlag) == static_cast<std::size_t>(n + 1); }));
        const QString line = QStringLiteral("Varn: uninstall flag sent again (#%1, service took it: true)").arg(n);
        ASSERT_TRUE(waitUntil([&] { return logText().contains(line); })) << line;
    }
    EXPECT_EQ(daemonArgs(kSetUninstallFlag).back(), json::array({true}));
    ASSERT_TRUE(waitUntil([&] { return logText().contains("Varn: uninstall flag re-sent 6 times; no more re-sends in this process"); }));
    // Longer than two of the widest gaps of 1800s, so a seventh re-send would have come due by
    // now. The total stays at 7: the first flag and six re-sends.
    clock.advance(4000s);
    turnLoopFor(100ms);
    EXPECT_EQ(daemonCalls(kSetUninstallFlag), 7u);
}

TEST_F(AuthManagerTest, AReSendTheDaemonRefusesIsLoggedFalseAndTheLadderGoesOn) {
    standIn.on("POST", kRoute, Reply::json(401, R"({"error_code":143})"));
    auto signIn = newSignIn();
    attempt(*signIn);
    ASSERT_TRUE(waitUntil([&] { return daemonCalls(kSetUninstallFlag) == 1; }));
    // From here the daemon answers the flag with an error. Further down it answers normally but
    // with false; both must be logged as "service took it: false", and neither may end the ladder.
    link.daemon.fail(kSetUninstallFlag, "refused");
    clock.advance(60s);
    ASSERT_TRUE(waitUntil([&] { return logText().contains("Varn: uninstall flag sent again (#1, service took it: false)"); }));
    link.daemon.answer(kSetUninstallFlag, json::array({false}));
    // Moves from 60s to 360s, the second step; the 900s further down lead to the third, at 1260s.
    clock.advance(300s);
    ASSERT_TRUE(waitUntil([&] { return logText().contains("Varn: uninstall flag sent again (#2, service took it: false)"); }));
    link.daemon.answer(kSetUninstallFlag, json::array({true}));
    clock.advance(900s);
    ASSERT_TRUE(waitUntil([&] { return logText().contains("Varn: uninstall flag sent again (#3, service took it: true)"); }));
    // The first flag and three re-sends. Being taken by the daemon or refused makes no difference
    // to how many calls are made.
    EXPECT_EQ(daemonCalls(kSetUninstallFlag), 4u);
}

}  // namespace
