// Secure access's manager on the manual tick source with a recording tunnel service: the rules,
// the waits, the ticker's reconnects, the organisation's switch, the user's Connect, dispose and
// a new start.
#include "app/controller/vpn_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <functional>
#include <vector>

#include "app/config/config_manager.h"
#include "app/model/global_data.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"

using namespace std::chrono_literals;

namespace {

struct RecordingService : TunnelService {
    void initialize() override { ++initialized; }
    void connect(std::function<void()> done) override {
        ++connects;
        if (done) done();
    }
    void disconnect() override {
        ++disconnects;
        if (failDisconnect) throw std::runtime_error("scripted disconnect failure");
    }
    Broadcast<QString>& vpnStatusStream() override { return status; }
    Broadcast<TrafficStats>& vpnStatsStream() override { return stats; }

    int initialized = 0;
    int connects = 0;
    int disconnects = 0;
    bool failDisconnect = false;
    Broadcast<QString> status;
    Broadcast<TrafficStats> stats;
};

// The ticker's messages travel through the main loop.
void turn() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

class VpnManagerTest : public LoggerFixture {
protected:
    VpnManagerTest() {
        writeSettings();
        ConfigManager::loadConfig();
        readyLogger();
        identity = std::make_unique<GlobalData>(*logger);
        identity->setOrgId(7);
        identity->setUserId(9);
        manager = std::make_unique<VPNManager>(*logger, *identity, service, controller,
                                               VPNManager::Checks{[this](auto done) {
                                                                      ++extensionAsks;
                                                                      if (holdExtension) {
                                                                          heldExtension.push_back(done);
                                                                          return;
                                                                      }
                                                                      done(extensionReady);
                                                                  },
                                                                  [this](auto done) {
                                                                      ++configurationAsks;
                                                                      done(configurationReady);
                                                                  }});
    }

    // Signed in, the service started and the ticker's first "get" handled.
    void started() {
        manager->initialize();
        turn();
        ASSERT_TRUE(manager->initialized());
    }
    void tick() {
        clock.advance(10s);
        turn();
    }
    int logCount(const QString& line) const { return QString::fromUtf8(AppTestRoot::readFile(logPath())).count(line); }

    RecordingService service;
    ZTNAController controller;
    std::unique_ptr<GlobalData> identity;
    bool extensionReady = true;
    bool configurationReady = true;
    int extensionAsks = 0;
    bool holdExtension = false;  // the extension check answers when the test says
    std::vector<std::function<void(bool)>> heldExtension;
    int configurationAsks = 0;
    std::unique_ptr<VPNManager> manager;
};

TEST(ZtnaRules, Words) {
    struct Case {
        const char* word;
        bool on;
    };
    for (const Case& c : {Case{"1", true}, Case{" 1 \n", true}, Case{"0", false}, Case{"", false}, Case{"11", false},
                          Case{"on", false}, Case{"true", false}}) {
        EXPECT_EQ(ZtnaRules::featureOn(c.word), c.on) << c.word;
        EXPECT_EQ(ZtnaRules::connectAllowed(QString(c.word)), c.on) << c.word;
    }
    EXPECT_FALSE(ZtnaRules::connectAllowed(std::nullopt));
}

TEST(ZtnaRules, StatusSets) {
    struct Case {
        const char* status;
        bool ticker, enabling, userConnect;
    };
    const Case cases[] = {
        {"Disconnected", true, true, true},
        {"Disconnecting", true, true, true},
        {"Failed to connect", true, true, true},
        {"", false, true, true},
        {"Connection Denied", true, false, true},
        {"Connection refused", true, false, false},
        {"No Connection", false, false, true},
        {"Initialization failed", false, false, true},
        {"Internet is down", false, false, true},
        {"Connecting", false, false, false},
        {"Connected", false, false, false},
        {"Preparing to connect", false, false, false},
        {"Reconnecting", false, false, false},
        {"disconnected", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(ZtnaRules::tickerReconnects(c.status), c.ticker);
        EXPECT_EQ(ZtnaRules::enableConnects(c.status, false), c.enabling);
        EXPECT_FALSE(ZtnaRules::enableConnects(c.status, true));
        EXPECT_EQ(ZtnaRules::userConnectConnects(c.status), c.userConnect);
    }
}

TEST(ZtnaRules, StopAfterEvents) {
    using E = ZtnaStopEvent;
    const std::optional<QString> a = QStringLiteral("7:9");
    const std::optional<QString> b = QStringLiteral("7:10");
    const std::optional<QString> none;
    struct Case {
        bool stopped;
        E event;
        std::optional<QString> account, stoppedAccount;
        bool expected;
    };
    const Case cases[] = {
        {false, E::userDisconnect, a, none, true},   {true, E::userConnect, a, a, false},
        {false, E::signedIn, a, a, false},           {true, E::signedIn, a, a, true},
        {true, E::signedIn, a, b, false},            {true, E::signedIn, none, a, true},
        {true, E::signedIn, a, none, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(ZtnaRules::stopAfter(c.stopped, c.event, c.account, c.stoppedAccount), c.expected) << "row " << row;
        ++row;
    }
}

TEST(ZtnaRules, StopAfterTheOrganisationsWord) {
    struct Case {
        bool stopped;
        std::optional<QString> previous;
        const char* next;
        bool expected;
    };
    const Case cases[] = {
        {true, QStringLiteral("0"), " 1 ", false}, {true, std::nullopt, "1", false}, {true, QStringLiteral("1"), "1", true},
        {true, QStringLiteral("0"), "0", true},    {false, QStringLiteral("1"), "0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZtnaRules::stopAfterFeature(c.stopped, c.previous, c.next), c.expected) << c.previous.value_or("none") << "->" << c.next;
    }
}

TEST(VpnManagerFormat, ByteTexts) {
    const std::pair<double, const char*> table[] = {
        {0, "0 B"},
        {0.5, "0 B"},
        {-3, "0 B"},
        {NAN, "0 B"},
        {1, "1.00 B"},
        {1023, "1023.00 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048576, "1.00 MB"},
        {1073741824.0 * 3, "3.00 GB"},
        {std::pow(1024.0, 4), "1.00 TB"},
        {std::pow(1024.0, 5), "1024.00 TB"},
    };
    for (const auto& [bytes, text] : table) EXPECT_EQ(VPNManager::formatBytes(bytes), text) << bytes;
}

TEST_F(VpnManagerTest, ASignInBeforeAnyWordConnectsOnceTheTunnelIsDown) {
    started();
    EXPECT_EQ(manager->orgFeature().value(), "1");
    EXPECT_TRUE(manager->isEnable());
    EXPECT_EQ(service.initialized, 1);
    EXPECT_EQ(logCount("VPNManager: Received control message: Isolate started"), 1);
    EXPECT_EQ(logCount("VPNManager: Received message from Isolate: get"), 1);
    EXPECT_EQ(logCount("VPNManager: LAST STATUS: \n"), 1);
    EXPECT_EQ(service.connects, 0) << "the initial empty status does not count";

    service.status.send("Disconnected");
    EXPECT_EQ(manager->status().value(), "Disconnected");
    tick();
    EXPECT_EQ(service.connects, 1);
    EXPECT_EQ(logCount("VPNManager: LAST STATUS: Disconnected"), 1);
}

TEST_F(VpnManagerTest, TheTickerConnectsOnlyFromItsStatuses) {
    started();
    const std::pair<const char*, int> table[] = {
        {"Connecting", 0}, {"Connected", 0}, {"Reconnecting", 0}, {"Connection refused", 1}, {"Connection Denied", 1},
        {"Failed to connect", 1}, {"Disconnecting", 1}, {"No Connection", 0},
    };
    for (const auto& [status, connects] : table) {
        SCOPED_TRACE(status);
        service.connects = 0;
        service.status.send(status);
        tick();
        EXPECT_EQ(service.connects, connects);
    }
}

TEST_F(VpnManagerTest, TheOrganisationSwitchingOffDisconnectsAndOnReconnectsAtOnce) {
    started();
    service.status.send("Connected");
    manager->noteOrgFeature("0");
    manager->disable();
    EXPECT_FALSE(manager->isEnable());
    EXPECT_EQ(service.disconnects, 1);
    service.status.send("Disconnected");
    tick();
    EXPECT_EQ(service.connects, 0);

    manager->noteOrgFeature("1");
    manager->enable();
    EXPECT_EQ(service.connects, 1);
    EXPECT_EQ(logCount("VPNManager: VPN service enabled"), 1);
    EXPECT_EQ(logCount("VPNManager: VPN service disabled"), 1);
}

TEST_F(VpnManagerTest, ConnectUnderAnOffWordOnlyLogs) {
    manager->noteOrgFeature("0");
    started();
    EXPECT_FALSE(manager->isEnable());
    service.status.send("Disconnected");
    manager->userConnect();
    EXPECT_FALSE(manager->isEnable());
    EXPECT_EQ(service.connects, 0);
    EXPECT_EQ(logCount("VPNManager: Connect ignored, Secure access is not on for this organisation"), 1);
}

TEST_F(VpnManagerTest, TheUsersStopHoldsUntilConnectAnotherAccountOrTheSwitchComingOn) {
    started();
    service.status.send("Disconnected");
    manager->noteStopEvent(ZtnaStopEvent::userDisconnect);
    tick();
    EXPECT_EQ(service.connects, 0);
    manager->noteStopEvent(ZtnaStopEvent::signedIn);
    EXPECT_TRUE(manager->userStopped().value()) << "the same account signed in again";

    identity->setUserId(10);
    manager->noteStopEvent(ZtnaStopEvent::signedIn);
    EXPECT_FALSE(manager->userStopped().value()) << "another account signed in";

    manager->noteStopEvent(ZtnaStopEvent::userDisconnect);
    manager->noteOrgFeature("0");
    manager->noteOrgFeature("1");
    EXPECT_FALSE(manager->userStopped().value());

    manager->noteStopEvent(ZtnaStopEvent::userDisconnect);
    manager->userConnect();
    EXPECT_FALSE(manager->userStopped().value());
    EXPECT_EQ(service.connects, 1);
}

TEST_F(VpnManagerTest, TheWaitsEndAfterFiveMinutesEachWithTheirLines) {
    extensionReady = false;
    configurationReady = false;
    manager->initialize();
    clock.advance(298s);
    EXPECT_EQ(extensionAsks, 150);
    EXPECT_EQ(configurationAsks, 0);
    clock.advance(2s);
    EXPECT_EQ(logCount("ERROR: VPNManager: system extension not enabled within 5 min; proceeding with VPN init anyway."), 1);
    EXPECT_EQ(configurationAsks, 1);
    configurationReady = true;
    clock.advance(2s);
    EXPECT_EQ(logCount("ZTNA configuration not added within 5 min"), 0);
    EXPECT_TRUE(manager->initialized());
    EXPECT_FALSE(manager->waiting());

    manager->dispose();
    configurationReady = false;
    extensionReady = true;
    manager->initialize();
    clock.advance(300s);
    EXPECT_EQ(logCount("ERROR: VPNManager: ZTNA configuration not added within 5 min; proceeding with VPN init anyway."), 1);
    EXPECT_EQ(service.initialized, 2);
}

TEST_F(VpnManagerTest, ASlowCheckIsAskedOnceAtATimeAndALateAnswerAfterDisposeStartsNothing) {
    holdExtension = true;
    manager->initialize();
    clock.advance(10s);
    EXPECT_EQ(extensionAsks, 1);  // still waiting for the first answer
    heldExtension[0](true);
    EXPECT_EQ(configurationAsks, 1);
    EXPECT_TRUE(manager->initialized());

    manager->dispose();
    manager->initialize();
    ASSERT_EQ(heldExtension.size(), 2u);
    manager->dispose();
    heldExtension[1](true);
    clock.advance(10s);
    turn();
    EXPECT_EQ(service.initialized, 1);
    EXPECT_EQ(configurationAsks, 1);
}

TEST_F(VpnManagerTest, DisposeDuringTheWaitsStartsNothing) {
    extensionReady = false;
    manager->initialize();
    clock.advance(10s);
    manager->dispose();
    extensionReady = true;
    clock.advance(400s);
    turn();
    EXPECT_EQ(service.initialized, 0);
    EXPECT_FALSE(manager->ticking());
}

TEST_F(VpnManagerTest, ASecondStartAfterDisposeRunsANewTicker) {
    manager->dispose();
    EXPECT_EQ(logCount("INFO: VPNManager: isolate teardown skipped: "), 1);
    started();
    manager->dispose();
    EXPECT_FALSE(manager->ticking());
    EXPECT_FALSE(manager->initialized());
    EXPECT_EQ(service.disconnects, 2);
    service.status.send("Disconnected");
    tick();
    EXPECT_EQ(service.connects, 0) << "a disposed manager's ticker is gone";

    started();
    EXPECT_TRUE(manager->ticking());
    EXPECT_EQ(logCount("VPNManager: Received control message: Isolate started"), 2);
    EXPECT_EQ(service.connects, 1) << "the new worker's first get, at once";
    tick();
    EXPECT_EQ(service.connects, 2);
    EXPECT_EQ(logCount("VPNManager: Received message from Isolate: get"), 3);
}

TEST_F(VpnManagerTest, DisconnectFailuresAreLoggedAndNeverStopTheTeardown) {
    started();
    service.failDisconnect = true;
    manager->disable();
    EXPECT_EQ(logCount("ERROR: VPNManager: disconnect on disable failed: "), 1);
    manager->dispose();
    EXPECT_EQ(logCount("ERROR: VPNManager: disconnect during dispose failed: "), 1);
    EXPECT_FALSE(manager->ticking());
}

TEST_F(VpnManagerTest, CountersBecomeTexts) {
    started();
    service.stats.send({{"download", "1536"}, {"upload", "lots"}});
    EXPECT_EQ(manager->downloadText(), "1.50 KB");
    EXPECT_EQ(manager->uploadText(), "0 B");
    EXPECT_EQ(controller.download.value(), "1536");
    EXPECT_EQ(controller.upload.value(), "lots");
}

}  // namespace
