// The tunnel service against the HTTPS stand-in and the scripted tunnel client: the allocation
// request, what its answers start or refuse, the stages, the traffic reader, the teardown and
// what reaches the log and the error reports.
#include "app/service/vpn_service.h"

#include <gtest/gtest.h>

#include "BackendStandIn.h"
#include "app/config/config_manager.h"
#include "app/host/scripted_tunnel_provider.h"
#include "app/model/global_data.h"
#include "app/service/backend_http.h"
#include "app/service/flushdns.h"
#include "app/controller/vpn_manager.h"
#include "app/shell/app/shell_sources.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "varn/EventJson.h"

using namespace std::chrono_literals;
using nlohmann::json;
using zeph::testing::BackendStandIn;
using zeph::testing::Reply;

namespace {

// The token, cookie and key texts are distinctive on purpose: a test searches the log, the console
// and the reports for them, and a match can then only come from these values.
constexpr const char* kRoute = "/ipam/allocateIp";
constexpr const char* kToken = "tok-S3CRET-ipam-0123";
constexpr const char* kCookies = "sessionid=c00kieS3cret; csrftoken=xyz";
constexpr const char* kPrivateKey = "cHZrjxT8WB8jMCxkBw9eWCEkJW94BSF4EH1lkWk9ID9=";
constexpr const char* kPresharedKey = "cHJlc2hhcmVkLWtleS1mb3ItdGhlLXRlc3Q9PT09PT0=";

// A complete answer that starts a tunnel. Tests that need a bad value change one member of their
// own copy, so that the changed member alone explains the outcome.
json allocation() {
    return json{{"config",
                 {{"ip", "10.8.0.7/32"},
                  {"private_key", kPrivateKey},
                  {"preshared_key", kPresharedKey},
                  {"server_public_key", "c2VydmVyLXB1YmxpYy1rZXk="},
                  {"endpoint", "gw.example.test:51820"},
                  {"dns_servers", "10.8.0.1"},
                  {"allowed_ips", "10.0.0.0/8"}}}};
}

class VpnServiceTest : public LoggerFixture {
protected:
    VpnServiceTest() {
        // The settings must be on disk before loadConfig reads them, and both come before the
        // logger is readied.
        writeSettings();
        ConfigManager::loadConfig();
        readyLogger();
        startRecordedReporting();
        BackendHttpSetup setup;
        setup.trust.extraRootsPem = standIn.rootCaPem();
        setup.trust.resolve = {standIn.curlResolveEntry()};
        setBackendHttpSetupForTest(setup);
        // The provider is put in place before the service is built and initialised, so the service
        // meets the scripted tunnel from its first call.
        setTunnelProvider(&tunnel);
        identity = std::make_unique<GlobalData>(*logger);
        flush = std::make_unique<Flushdns>(*logger);
        service = std::make_unique<VpnService>(*logger, *identity, wiring());
        identity->setHardwareId("HW-0001");
        identity->setMac("3c:22:fb:0a:01:ff");
        // Without an organisation and a user id connect() fails before it sends anything, so both
        // are set for every test here.
        identity->setOrgId(7);
        identity->setUserId(9);
        // Listening starts before initialize(), because the first status word is emitted as a
        // result of it.
        statuses = service->vpnStatusStream().listen([this](const QString& word) { statusWords << word; });
        stats = service->vpnStatsStream().listen([this](const TrafficStats& s) { statsSeen.push_back(s); });
        service->initialize();
        EXPECT_TRUE(waitUntil([&] { return statusWords == QStringList{"Disconnected"}; }));
        // The opening "Disconnected" is dropped so that tests can compare the whole list with just
        // the words they caused.
        statusWords.clear();
    }
    // The listeners capture this fixture, so they are cancelled first. The service goes next,
    // while the provider, the identity and the flush it uses are still there, and only then are
    // the process-wide provider and HTTP setup cleared.
    ~VpnServiceTest() override {
        statuses.cancel();
        stats.cancel();
        service.reset();
        setTunnelProvider(nullptr);
        setBackendHttpSetupForTest(std::nullopt);
    }

    // Steps of 1 ms keep the stage changes quick. Download and upload differ, 2048 against 512, so
    // a mix-up of the two counters would show.
    static ScriptedTunnelProvider::Script quick() {
        ScriptedTunnelProvider::Script script;
        script.step = 1ms;
        script.downloadPerRead = 2048;
        script.uploadPerRead = 512;
        return script;
    }

    // Returns a fresh wiring on each call, so a test can replace single callbacks or build a
    // second service from it. The callbacks refer to the fixture, which must outlive any service
    // that holds them.
    VpnService::Wiring wiring() {
        VpnService::Wiring w;
        w.ipamUrl = QString::fromStdString(standIn.url(kRoute));
        w.session = [] { return std::make_optional(std::make_pair(QString(kToken), QString(kCookies))); };
        w.webSocketInitState = [this] { ++socketStarts; };
        w.webSocketDispose = [this] { ++teardown["webSocket"]; };
        w.flushDnsStart = [this] { flush->initialize(); };
        // Counts the call and also disposes of the real flush, because a test checks
        // flush->started() after a disconnect.
        w.flushDnsDispose = [this] { ++teardown["flushdns"]; flush->dispose(); };
        w.preventZtnaDispose = [this] { ++teardown["preventZTNA"]; };
        return w;
    }

    // Runs one connect to its end.
    void connectOnce() {
        bool done = false;
        service->connect([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    // Waits twice, since the end of connect() does not mean the tunnel is up: the stage arrives
    // separately. A failed ASSERT in here leaves only this helper, and the calling test runs on.
    void connectUntilConnected() {
        standIn.on("POST", kRoute, Reply::json(200, allocation().dump()));
        connectOnce();
        ASSERT_TRUE(waitUntil([&] { return service->status() == "Connected"; }));
    }
    QString logText() const { return QString::fromUtf8(AppTestRoot::readFile(logPath())); }
    // Counts occurrences of a piece of text, not whole lines. A caller that needs the line to end
    // there puts a newline at the end of the piece.
    int logCount(const QString& line) const { return logText().count(line); }
    // Compares the complete message; a report that merely contains the text does not count.
    bool reported(const std::string& message) const {
        for (const varn::Event& event : reports->all()) {
            if (event.message == message) return true;
        }
        return false;
    }
    // Every trace the run left: the log file, the console copy and every report.
    std::string traces() const {
        std::string all = logText().toStdString() + console.join("\n").toStdString();
        for (const varn::Event& event : reports->all()) all += varn::eventToJson(event);
        return all;
    }

    BackendStandIn standIn;
    ScriptedTunnelProvider tunnel{quick()};
    std::unique_ptr<GlobalData> identity;
    std::unique_ptr<Flushdns> flush;
    std::map<std::string, int> teardown;
    int socketStarts = 0;
    std::unique_ptr<VpnService> service;
    QStringList statusWords;
    std::vector<TrafficStats> statsSeen;
    Broadcast<QString>::Subscription statuses;
    Broadcast<TrafficStats>::Subscription stats;
};

TEST_F(VpnServiceTest, AGoodAllocationStartsTheTunnelWithTheExactConfigurationText) {
    connectUntilConnected();
    // The text is pinned byte for byte, including the two spaces after "Endpoint =" and the order
    // of the lines.
    EXPECT_EQ(tunnel.configuration(),
              "[Interface]\n"
              "PrivateKey = cHZrjxT8WB8jMCxkBw9eWCEkJW94BSF4EH1lkWk9ID9=\n"
              "Address = 10.8.0.7/32\n"
              "DNS = 10.8.0.1\n"
              "[Peer]\n"
              "PublicKey = c2VydmVyLXB1YmxpYy1rZXk=\n"
              "PresharedKey = cHJlc2hhcmVkLWtleS1mb3ItdGhlLXRlc3Q9PT09PT0=\n"
              "AllowedIPs = 10.0.0.0/8\n"
              "Endpoint =  gw.example.test:51820\n"
              "PersistentKeepalive = 25\n");
    EXPECT_EQ(tunnel.server(), "gw.example.test:51820");
    EXPECT_EQ(tunnel.bundleId(), "com.varn.tunnel.Extension");
    EXPECT_EQ(tunnel.name(), "varn");
    EXPECT_EQ(logCount("VpnService: Received VPN Stage: Connected"), 1);
    // The newline straight after the route proves that the logged address leaves out the query,
    // which holds the hardware, organisation and user ids.
    EXPECT_EQ(logCount("VpnService: Request url is " + QString::fromStdString(standIn.url(kRoute)) + "\n"), 1);
    EXPECT_TRUE(reported("[vpn][frontend] tunnel Connected — starting throughput stats + DNS flush"));
    EXPECT_EQ(statusWords.last(), "Connected");

    const std::string all = traces();
    // PersistentKeepalive is no secret itself; finding it would mean that the configuration text
    // as a whole had been logged or reported.
    for (const char* secret : {kPrivateKey, kPresharedKey, kToken, "c00kieS3cret", "PersistentKeepalive"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " reached a log line or a report";
    }
}

TEST_F(VpnServiceTest, AMissingValueIsWrittenAsNull) {
    // Only the endpoint is set, so each of the other values must appear as the word null while its
    // line stays in place.
    Config config;
    config.endpoint = "gw:1";
    EXPECT_EQ(VpnService::configurationText(config),
              "[Interface]\nPrivateKey = null\nAddress = null\nDNS = null\n[Peer]\nPublicKey = null\nPresharedKey = null\n"
              "AllowedIPs = null\nEndpoint =  gw:1\nPersistentKeepalive = 25\n");
}

TEST_F(VpnServiceTest, TheRequestCarriesTheSessionAndAnEncodedQuery) {
    // Holds a space, an ampersand, an equals sign, a slash and a letter outside ASCII. Unencoded,
    // "&x=y" would split off as a parameter of its own.
    identity->setHardwareId("HW 1&x=y/ü");
    standIn.on("POST", kRoute, Reply::json(200, allocation().dump()));
    connectOnce();
    const auto requests = standIn.requestsTo("POST", kRoute);
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    // The space becomes %20, & becomes %26, = becomes %3D, / becomes %2F, and ü becomes the two
    // UTF-8 bytes %C3%BC.
    EXPECT_EQ(request.query, "org_id=7&hardware_id=HW%201%26x%3Dy%2F%C3%BC&user_id=9&platform=macos");
    EXPECT_EQ(request.param("hardware_id"), "HW 1&x=y/ü");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(request.header("Cookie"), kCookies);
    // The values travel in the query alone, although the request is a POST.
    EXPECT_TRUE(request.body.empty());
}

TEST_F(VpnServiceTest, AnAnswerWithoutAnEndpointStartsNothing) {
    // All of these arrive with status 200, so it is the content that stops the connect. The array
    // and the oversized row do contain an endpoint text: the first is refused for its shape, the
    // second because 70 * 1024 = 71680 bytes of padding exceed the 65536 allowed.
    const std::pair<const char*, Reply> answers[] = {
        {"config null", Reply::json(200, R"({"config": null})")},
        {"no config", Reply::json(200, R"({})")},
        {"config not an object", Reply::json(200, R"({"config": "10.8.0.7"})")},
        {"endpoint not a text", Reply::json(200, R"({"config": {"endpoint": 51820, "ip": "10.8.0.7"}})")},
        {"not JSON", Reply::text(200, "<html>busy</html>")},
        {"an array", Reply::json(200, R"([{"config": {"endpoint": "gw:1"}}])")},
        {"over 64 KiB", Reply::json(200, R"({"config": {"endpoint": "gw:1", "pad": ")" + std::string(70 * 1024, 'a') + R"("}})")},
    };
    for (const auto& [name, reply] : answers) {
        SCOPED_TRACE(name);
        standIn.on("POST", kRoute, reply);
        // Cleared for each row, so the comparison below sees one connect only.
        statusWords.clear();
        connectOnce();
        EXPECT_EQ(statusWords, QStringList{"Failed to connect"});
    }
    EXPECT_EQ(tunnel.starts(), 0);
    // One line for each of the seven rows, counted after the loop because the log keeps growing.
    EXPECT_EQ(logCount("ERROR: VpnService: Failed to connect ZTNA: ServerAddress is  null: null"), 7);
    // An answer without an endpoint is only logged, whereas a failed request or a refused value is
    // also reported.
    EXPECT_FALSE(reported("VPN connect failed"));
}

TEST_F(VpnServiceTest, AFailedAllocationLogsItsStatusAndReports) {
    standIn.on("POST", kRoute, Reply::json(500, R"({"detail": "boom"})"));
    connectOnce();
    EXPECT_EQ(statusWords, QStringList{"Failed to connect"});
    // One failure leaves three lines: the fetch, its status code, and the connect that gave up
    // because of it.
    EXPECT_EQ(logCount("ERROR: VpnService: Failed to fetch IPAM data\n"), 1);
    EXPECT_EQ(logCount("ERROR: VpnService: Response status code : 500"), 1);
    EXPECT_EQ(logCount("ERROR: VpnService: Failed to connect VPN: VpnService: Failed to fetch IPAM data"), 1);
    EXPECT_TRUE(reported("VPN connect failed"));
    EXPECT_EQ(tunnel.starts(), 0);
}

TEST_F(VpnServiceTest, AControlCharacterInAValueIsRefusedWithoutShowingIt) {
    json answer = allocation();
    // The configuration is built line by line, so a newline inside a value would add a line of its
    // own, here a PostUp entry.
    answer["config"]["allowed_ips"] = "10.0.0.0/8\nPostUp = /tmp/evil-script-marker";
    standIn.on("POST", kRoute, Reply::json(200, answer.dump()));
    connectOnce();
    EXPECT_EQ(statusWords, QStringList{"Failed to connect"});
    EXPECT_EQ(tunnel.starts(), 0);
    // The refused allocation is not kept either, so there is nothing from it that a later
    // reConnect could start with.
    EXPECT_FALSE(service->wgConfig());
    // The message names the field and the kind of problem but not the value; the search of all
    // traces below confirms that.
    EXPECT_EQ(logCount("VpnService: Failed to connect VPN: FormatError: the allocation's allowed_ips holds a control character"), 1)
        << logText().toStdString();
    EXPECT_TRUE(reported("VPN connect failed"));
    EXPECT_EQ(traces().find("evil-script-marker"), std::string::npos);
}

TEST_F(VpnServiceTest, AnIncompleteIdentityFailsBeforeAnyRequest) {
    // This identity has none of its ids set, and a second service is built on it so that the
    // fixture's own service stays untouched.
    GlobalData anonymous(*logger);
    VpnService lonely(*logger, anonymous, wiring());
    auto sub = lonely.vpnStatusStream().listen([this](const QString& word) { statusWords << word; });
    bool done = false;
    lonely.connect([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(statusWords, QStringList{"Failed to connect"});
    EXPECT_EQ(standIn.countTo("POST", kRoute), 0u);
    EXPECT_EQ(logCount("VpnService: RequestData for ZTNA: 'org_id':null 'userid':null"), 1);
}

TEST_F(VpnServiceTest, AFailingInitialiseIsEmittedLoggedAndReported) {
    auto script = quick();
    script.failInitialize = true;
    // The fixture has initialised the service successfully once; the new script makes only this
    // second call fail.
    tunnel.setScript(script);
    service->initialize();
    EXPECT_EQ(statusWords, QStringList{"Initialization failed"});
    EXPECT_EQ(logCount("ERROR: VpnService: VPN initialization failed: "), 1);
    // Stops the test if there is no such report. Without it the loop below could skip every event
    // and pass having checked nothing.
    ASSERT_TRUE(reported("VPN initialization failed"));
    for (const varn::Event& event : reports->all()) {
        if (event.message != "VPN initialization failed") continue;
        EXPECT_EQ(event.logger, "ztna-vpn");
        EXPECT_EQ(event.tags.at("event_type"), "vpn_init_failed");
        EXPECT_EQ(event.tags.at("component"), "ztna_vpn");
    }
}

TEST_F(VpnServiceTest, EveryStageIsNamedAndEmitted) {
    const std::pair<int, const char*> table[] = {
        {0, "Connected"}, {1, "Connecting"}, {2, "Disconnecting"}, {3, "Disconnected"},
        {4, "Waiting for the User Interaction"}, {5, "Authenticating"}, {6, "Reconnecting"}, {7, "No Connection"},
        {8, "Preparing to connect"}, {9, "Connection Denied"}, {10, "Exiting"}, {11, "Exiting"}, {40, "Exiting"},
    };
    for (const auto& [stage, word] : table) EXPECT_EQ(VpnService::stageWord(static_cast<TunnelStage>(stage)), word) << stage;

    auto script = quick();
    script.deny = true;
    tunnel.setScript(script);
    standIn.on("POST", kRoute, Reply::json(200, allocation().dump()));
    connectOnce();
    ASSERT_TRUE(waitUntil([&] { return statusWords.contains("Connection Denied"); }));
    // The exact list shows that a denial does not also emit "Failed to connect", even though the
    // tunnel never came up.
    EXPECT_EQ(statusWords, (QStringList{"Preparing to connect", "Connection Denied"}));
    EXPECT_TRUE(reported("VPN connection denied"));
}

TEST_F(VpnServiceTest, ASecondConnectedStageKeepsOneReaderAndTheFlushIgnoresItsSecondStart) {
    connectUntilConnected();
    // Starts the tunnel directly, past the service, so the service only sees a second "Connected"
    // stage arrive.
    tunnel.start("com.varn.tunnel.Extension", "gw.example.test:51820", "restarted");
    ASSERT_TRUE(waitUntil([&] { return statusWords.count("Connected") == 2; }));
    // The socket hook runs for each "Connected" stage, so whatever is wired there has to cope with
    // repeated starts; the flush does so by skipping, as the next check shows.
    EXPECT_EQ(socketStarts, 2);
    EXPECT_EQ(logCount("Flushdns: Already initialized, skipping initialization"), 1);
    // One tick of the reader. A second reader would read again on the same tick and double both
    // the log lines and the entries in statsSeen.
    clock.advance(5s);
    EXPECT_EQ(logCount("VpnService: Download Status is 2048"), 1);
    EXPECT_EQ(logCount("VpnService: Upload Status is 512"), 1);
    ASSERT_EQ(statsSeen.size(), 1u);
    EXPECT_EQ(statsSeen[0].value("download"), "2048");
    EXPECT_EQ(service->downloadBytes(), "2048");
}

TEST_F(VpnServiceTest, AReaderTickWhileNotConnectedReadsNothing) {
    connectUntilConnected();
    // The stage changes without a disconnect, so the teardown has not run when the tick comes.
    tunnel.announce(TunnelStage::reconnecting);
    ASSERT_TRUE(waitUntil([&] { return service->status() == "Reconnecting"; }));
    clock.advance(5s);
    EXPECT_EQ(logCount("Download Status"), 0);
    EXPECT_TRUE(statsSeen.empty());
}

TEST_F(VpnServiceTest, DisconnectTearsDownResetsTheCountersAndEmitsZeros) {
    connectUntilConnected();
    clock.advance(5s);
    // Confirms that the counters had moved, so the zeros below are a reset and not simply the
    // starting values.
    ASSERT_EQ(service->uploadBytes(), "512");
    service->disconnect();
    EXPECT_EQ(service->status(), "Disconnected");
    EXPECT_EQ(service->downloadBytes(), "0");
    EXPECT_FALSE(service->statsReaderRunning());
    EXPECT_FALSE(flush->started());
    // The first entry is the tick before the disconnect, the second the zeros, which tell
    // listeners to stop showing old figures.
    ASSERT_EQ(statsSeen.size(), 2u);
    EXPECT_EQ(statsSeen[1], (TrafficStats{{"download", "0"}, {"upload", "0"}}));
    EXPECT_EQ(tunnel.stops(), 1);
    EXPECT_TRUE(reported("[vpn][frontend] disconnect/teardown starting (stopVpn + dispose components) — expected during uninstall"));
    clock.advance(10s);
    // The one line is from before the disconnect; ten more seconds cover two reader intervals and
    // add none.
    EXPECT_EQ(logCount("Download Status"), 1);
}

TEST_F(VpnServiceTest, EachTeardownStepFailsAlone) {
    const std::pair<const char*, const char*> steps[] = {
        {"stopVpn", "VpnService: stopVpn failed: "},
        {"preventZTNA", "VpnService: preventZTNA dispose failed: "},
        {"flushdns", "VpnService: flushdns dispose failed: "},
        {"webSocket", "VpnService: webSocket dispose failed: "},
    };
    for (const auto& [failing, line] : steps) {
        SCOPED_TRACE(failing);
        std::map<std::string, int> ran;
        VpnService::Wiring w = wiring();
        // Makes a callback that counts itself before it may throw, so the failing step is recorded
        // as having run like the others.
        const auto step = [&ran, failing = std::string(failing)](const char* name) {
            return [&ran, failing, name = std::string(name)] {
                ++ran[name];
                if (name == failing) throw std::runtime_error("scripted failure");
            };
        };
        w.preventZtnaDispose = step("preventZTNA");
        w.flushDnsDispose = step("flushdns");
        w.webSocketDispose = step("webSocket");
        auto script = quick();
        // Stopping the tunnel is not a wired callback, so its failure has to come from the
        // provider's script.
        script.failStop = std::string(failing) == "stopVpn";
        tunnel.setScript(script);
        VpnService fresh(*logger, *identity, w);
        std::vector<TrafficStats> seen;
        auto sub = fresh.vpnStatsStream().listen([&](const TrafficStats& s) { seen.push_back(s); });
        fresh.disconnect();
        // The log is shared by all four rounds, but each round looks for a different line, so one
        // occurrence is right every time.
        EXPECT_EQ(logCount(QStringLiteral("ERROR: ") + line), 1);
        // Whichever step throws, the three callbacks have each run exactly once, and the checks
        // below show that the zeros and the final status still follow.
        EXPECT_EQ(ran, (std::map<std::string, int>{{"preventZTNA", 1}, {"flushdns", 1}, {"webSocket", 1}}));
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(fresh.status(), "Disconnected");
    }
}

TEST_F(VpnServiceTest, ReConnectRestartsWithTheLastAllocationWithoutAskingAgain) {
    connectUntilConnected();
    bool done = false;
    service->reConnect([&] { done = true; });
    EXPECT_EQ(tunnel.stops(), 1);
    // The stop happens at once, but the new start waits for the delay, so the count is still that
    // of the first connect.
    EXPECT_EQ(tunnel.starts(), 1);
    clock.advance(100ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(tunnel.starts(), 2);
    // Still the single request of the first connect: the restart uses the allocation the service
    // kept.
    EXPECT_EQ(standIn.countTo("POST", kRoute), 1u);
    EXPECT_EQ(logCount("VpnService: delay 100ms Re-Connect VPN"), 1);
    EXPECT_EQ(logCount("VpnService: Re-Connect VPN\n"), 2);
    ASSERT_TRUE(waitUntil([&] { return service->status() == "Connected"; }));
}

TEST_F(VpnServiceTest, ReConnectWithoutAnAllocationConnectsAfresh) {
    // The first attempt fails, which also shows that a failed allocation leaves nothing behind:
    // the second reConnect has to ask again.
    standIn.on("POST", kRoute, Reply::json(500, "{}"));
    bool done = false;
    service->reConnect([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(standIn.countTo("POST", kRoute), 1u);
    EXPECT_EQ(statusWords, QStringList{"Failed to connect"});
    // With no allocation there is no tunnel to restart, so no stop is sent before the fresh
    // connect.
    EXPECT_EQ(tunnel.stops(), 0);

    standIn.on("POST", kRoute, Reply::json(200, allocation().dump()));
    done = false;
    service->reConnect([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(tunnel.starts(), 1);
}

TEST_F(VpnServiceTest, AFailingRestartEndsInFailedToConnect) {
    connectUntilConnected();
    auto script = quick();
    script.failStart = true;
    // Changed only after the first connect, so just the restart fails. That failure comes after
    // the delay, with no request involved.
    tunnel.setScript(script);
    service->reConnect();
    clock.advance(100ms);
    EXPECT_EQ(statusWords.last(), "Failed to connect");
    EXPECT_EQ(logCount("ERROR: VpnService: Failed to connect VPN: "), 1);
}

TEST_F(VpnServiceTest, OneConnectAtATime) {
    standIn.on("POST", kRoute, Reply::stalled());
    service->connect();
    // Makes sure that the first request is really waiting at the server before the second connect
    // is tried.
    ASSERT_TRUE(standIn.waitForStalled(1, 10s));
    bool second = false;
    service->connect([&] { second = true; });
    // The second caller's callback runs immediately; its connect is dropped, not queued, so one
    // request is all the server counts at the end.
    EXPECT_TRUE(second);
    EXPECT_EQ(logCount("VpnService: a connect is already waiting for its allocation; this one starts none"), 1);
    standIn.releaseStalled();
    // The first connect must still come to its end once released, otherwise later connects would
    // go on being turned away.
    ASSERT_TRUE(waitUntil([&] { return !service->connectInFlight(); }));
    EXPECT_EQ(standIn.countTo("POST", kRoute), 1u);
}

// The shell's host reads the tunnel address from the allocation in use and passes the traffic
// reader's counters on to the shell.
TEST_F(VpnServiceTest, TheShellHostReadsTheTunnelAddressAndPassesTrafficOn) {
    ZTNAController controller;
    VPNManager manager(*logger, *identity, *service, controller, VPNManager::Checks{});
    _AppHost host(manager, *service, *identity);
    std::vector<TrafficStats> passed;
    auto kept = host.vpnStatistics.listen([&](const TrafficStats& stats) { passed.push_back(stats); });
    // Before an allocation the address is absent, not an empty text.
    EXPECT_EQ(host.readFacts().tunnelAddress, std::nullopt);

    connectUntilConnected();
    // The address is passed on as the allocation wrote it, with its /32.
    EXPECT_EQ(host.readFacts().tunnelAddress, QStringLiteral("10.8.0.7/32"));
    clock.advance(5s);  // the traffic reader's tick
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].value("download"), "2048");
    EXPECT_EQ(passed[0].value("upload"), "512");
}

}  // namespace
