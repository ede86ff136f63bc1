// The gateway web socket against a real secure web socket server on loopback, with the sign-in
// windows on a fake host and time on the manual clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>

#include "GatewayStandIn.h"
#include "TestPki.h"
#include "app/config/config_manager.h"
#include "app/model/global_data.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/backend_http.h"
#include "app/service/web_socket_manager.h"
#include "app/tests/fakes/fake_web_view_host.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

namespace {

using namespace std::chrono_literals;
using zeph::testing::GatewayStandIn;
using zeph::testing::TestPki;

const QString kSignature = QStringLiteral("gW3x9QmZ7tLr2VbN8kPq4sYd6HfJ1aCe5uXo0iTg3wKz7RnM2pLv9bQy4eSj6hDx");

// Takes the place of the native window code. It keeps each method name with the title it was asked
// to raise, and answers with an empty success or, when fail is set, with a platform error.
class RaiseRecorder : public MethodHandler {
public:
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
        calls.push_back({method, args.toMap().value(QStringLiteral("title")).toString()});
        if (fail) {
            reply(MethodReply::platformError(QStringLiteral("E1"), QStringLiteral("no such window")));
        } else {
            reply(MethodReply::of({}));
        }
    }
    std::vector<std::pair<QString, QString>> calls;
    bool fail = false;
};

// Connects a real WebSocketManager to a local gateway. A test sends frames through the gateway,
// watches the windows on the fake host and the lines in the console copy, and moves the manual
// clock for pings, reconnects and closing timers.
class GatewaySocketTest : public LoggerFixture {
protected:
    // The options are a parameter so that a derived fixture can start the gateway with a different
    // certificate.
    explicit GatewaySocketTest(GatewayStandIn::Options gatewayOptions = {}) : gateway(std::move(gatewayOptions)) {}

    // The setup is here and not in the constructor because a fatal ASSERT can only leave a
    // function that returns void.
    void SetUp() override {
        ASSERT_TRUE(gateway.listening()) << gateway.listenError().toStdString();
        writeConfig(QStringLiteral(R"("web_socket_signature": "%1")").arg(kSignature));
        readyLogger();
        // Only the root of the test's own server certificate is trusted, which is what lets the
        // derived fixture's foreign certificate fail.
        setBackendHttpSetupForTest(BackendHttpSetup{HttpLimits{}, HttpTrust{TestPki::shared().serverRoot().certPem(), {}}});
        setHostChannels(&channels);
        channels.setMethodHandler(channel_names::kNativeMacos, raises);
        identity = std::make_unique<GlobalData>(*logger);
        identity->setHardwareId(QStringLiteral("HW-1234"));
        identity->setOrgId(1001);
        identity->setUserId(77);
    }

    // The manager goes first, while the channels and the HTTP setup it may still use are in place;
    // the process-wide pointers are cleared after it.
    void TearDown() override {
        manager.reset();
        setHostChannels(nullptr);
        setBackendHttpSetupForTest(std::nullopt);
    }

    // Replaces the whole configuration and loads it again. The members come without a leading or
    // trailing comma, and a test that still needs the signature must repeat it, since nothing
    // carries over from the previous text.
    void writeConfig(const QString& members) {
        root.writeConfig(QStringLiteral(R"({"logger": {"enabled": true, "path": {"macos_logger_path": "%1"}}, %2})")
                             .arg(logPath(), members)
                             .toUtf8());
        ConfigManager::loadConfig();
    }

    WebSocketManager& makeManager(WebSocketManager::Options options = {}) {
        if (!options.endpoint) options.endpoint = gateway.url();
        manager = std::make_unique<WebSocketManager>(*logger, *identity, std::move(options));
        manager->setTunnelReconnect([this] { ++tunnelReconnects; });
        return *manager;
    }

    // Started and connected to the stand-in.
    WebSocketManager& connectedManager(WebSocketManager::Options options = {}) {
        WebSocketManager& made = makeManager(std::move(options));
        made.initState();
        // Waits for both ends, since the client may count itself connected before the server has
        // registered the connection.
        EXPECT_TRUE(gateway.waitFor([&] { return made.connected() && gateway.openConnections() == 1; }));
        return made;
    }

    // Counts the console lines that contain the text; two occurrences within one line count once.
    int logged(const QString& part) const {
        int count = 0;
        for (const QString& line : console) count += line.contains(part) ? 1 : 0;
        return count;
    }
    // Waits for at least the given number of lines, so a caller who needs an exact number checks
    // logged() afterwards.
    bool waitLogged(const QString& part, int times = 1) {
        return gateway.waitFor([&] { return logged(part) >= times; });
    }

    // Wraps raw JSON, not a text value, with the right signature. Both values are put in by one
    // arg() call, so a percent sign in the data is not taken for a placeholder.
    QString frame(const QString& data) const {
        return QStringLiteral(R"({"signature":"%1","data":%2})").arg(kSignature, data);
    }
    // Leaves the domain member out altogether when none is given, which is a different case from
    // an empty domain.
    QString otp(const QString& url, const std::optional<QString>& domain = std::nullopt) const {
        const QString domainMember = domain ? QStringLiteral(R"(,"domain":"%1")").arg(*domain) : QString();
        return frame(QStringLiteral(R"({"Type":"OTP","URL":"%1"%2})").arg(url, domainMember));
    }
    // Sends a frame, then a marker the manager answers with a line, so that everything the
    // frame caused has happened once the marker's line is there.
    void deliver(const QString& text) {
        ASSERT_TRUE(gateway.send(text));
        // The number grows with each delivery, so the wait cannot be satisfied by the line of an
        // earlier marker.
        const QString marker = QStringLiteral("MARK%1").arg(++markers);
        ASSERT_TRUE(gateway.send(frame(QStringLiteral(R"({"Type":"%1"})").arg(marker))));
        ASSERT_TRUE(waitLogged(QStringLiteral("Unknown message type: ") + marker));
        FakeWebViewHost::settle();
    }

    GatewayStandIn gateway;
    FakeWebViewHost host;
    HostChannels channels;
    // Shared ownership, as the channel registry is handed the same recorder that the tests go on
    // reading.
    std::shared_ptr<RaiseRecorder> raises = std::make_shared<RaiseRecorder>();
    std::unique_ptr<GlobalData> identity;
    std::unique_ptr<WebSocketManager> manager;
    int tunnelReconnects = 0;
    int markers = 0;
};

// --- the connection ---------------------------------------------------------------------------

TEST_F(GatewaySocketTest, TheFourHeadersArriveAndTheLogHasTheIdsButNeverTheSignature) {
    connectedManager();
    const auto& headers = gateway.connections().front()->headers;
    EXPECT_EQ(headers.at("authorization"), "Bearer " + kSignature.toUtf8());
    EXPECT_EQ(headers.at("hardware-id"), "HW-1234");
    EXPECT_EQ(headers.at("org-id"), "1001");
    EXPECT_EQ(headers.at("user-id"), "77");

    ASSERT_EQ(logged("Connecting to gateway WebSocket"), 1);
    const QString attempt = console.filter("Connecting to gateway WebSocket").front();
    EXPECT_TRUE(attempt.contains("HW-1234") && attempt.contains("1001") && attempt.contains("77")) << attempt;

    // A frame and a dispose are added so that the search below also covers the lines for
    // receiving, opening a window and closing down.
    deliver(otp("https://gateway.test/otp"));
    manager->dispose();
    // Shows that a received frame was logged at all; otherwise the signature's absence would prove
    // nothing.
    EXPECT_GT(logged("Received message from server: "), 0);
    for (const QString& line : console) EXPECT_FALSE(line.contains(kSignature)) << line;
    for (const QString& line : fileLines()) EXPECT_FALSE(line.contains(kSignature)) << line;
}

TEST_F(GatewaySocketTest, APingGoesOutEveryThirtySecondsOfTheClock) {
    connectedManager();
    auto& received = gateway.connections().front()->received;
    // 29 s and then 1 s pin the interval to exactly 30 s, with no ping sent on connecting.
    clock.advance(29s);
    FakeWebViewHost::settle();
    EXPECT_TRUE(received.isEmpty());
    clock.advance(1s);
    ASSERT_TRUE(gateway.waitFor([&] { return received.size() == 1; }));
    EXPECT_EQ(received.front(), R"({"type":"ping"})");
    clock.advance(30s);
    ASSERT_TRUE(gateway.waitFor([&] { return received.size() == 2; }));
}

TEST_F(GatewaySocketTest, AFailedPingIsADisconnectionAndTheNextAttemptComesFiveSecondsLater) {
    bool failSends = true;
    WebSocketManager::Options options;
    // Replaces the sending step, returning -1 as a failed send does. The flag is read at each
    // send, so clearing it later repairs the next connection.
    options.sendText = [&](QWebSocket& socket, const QString& text) -> qint64 {
        return failSends ? -1 : socket.sendTextMessage(text);
    };
    WebSocketManager& made = connectedManager(std::move(options));
    clock.advance(30s);
    // Needs no wait: the ping is due at 30 s and fails while the clock is being advanced.
    EXPECT_EQ(logged("Keep-alive failed: "), 1);
    EXPECT_FALSE(made.connected());
    EXPECT_TRUE(made.reconnectPending());
    failSends = false;
    clock.advance(5s);
    EXPECT_EQ(logged("Attempting to reconnect..."), 1);
    // connections() also keeps those that have ended, so a size of two means that a second one was
    // made.
    ASSERT_TRUE(gateway.waitFor([&] { return made.connected() && gateway.connections().size() == 2; }));
}

TEST_F(GatewaySocketTest, TheGatewayClosingLeadsToAnAttemptFiveSecondsLaterAndNoneAfterDispose) {
    WebSocketManager& made = connectedManager();
    ASSERT_TRUE(gateway.closeNewest());
    ASSERT_TRUE(waitLogged("WebSocket connection closed"));
    EXPECT_FALSE(made.connected());
    // 4900 ms and then 100 ms make up the five seconds, so the attempt must not come before the
    // full delay.
    clock.advance(4900ms);
    EXPECT_EQ(logged("Attempting to reconnect..."), 0);
    clock.advance(100ms);
    EXPECT_EQ(logged("Attempting to reconnect..."), 1);
    ASSERT_TRUE(gateway.waitFor([&] { return made.connected() && gateway.connections().size() == 2; }));

    // A dropped connection (no close frame) is a disconnection too.
    ASSERT_TRUE(gateway.dropNewest());
    ASSERT_TRUE(gateway.waitFor([&] { return !made.connected(); }));
    EXPECT_TRUE(made.reconnectPending());

    // A reconnect is pending at this moment, so dispose has to cancel it; the minute that follows
    // would otherwise bring an attempt.
    made.dispose();
    EXPECT_FALSE(made.reconnectPending());
    clock.advance(60s);
    FakeWebViewHost::settle();
    // The one line is from the first reconnect above.
    EXPECT_EQ(logged("Attempting to reconnect..."), 1);
    EXPECT_EQ(gateway.connections().size(), 2u);

    // The next start connects again.
    made.initState();
    ASSERT_TRUE(gateway.waitFor([&] { return made.connected() && gateway.connections().size() == 3; }));
}

TEST_F(GatewaySocketTest, AMissingIdFailsTheAttemptAndItIsTriedAgain) {
    // The identity is replaced before the manager is built, because the manager is given a
    // reference to it. The user id is left out.
    identity = std::make_unique<GlobalData>(*logger);
    identity->setHardwareId(QStringLiteral("HW-1234"));
    identity->setOrgId(1001);
    WebSocketManager& made = makeManager();
    made.initState();
    EXPECT_EQ(logged("WebSocket connection failed: "), 1);
    // A failed attempt does not undo the start: the manager stays started and has its next attempt
    // pending.
    EXPECT_TRUE(made.started());
    EXPECT_TRUE(made.reconnectPending());
    // The id is set on the same object after the failure, and the next attempt succeeds, so the
    // ids are read again for each attempt.
    identity->setUserId(77);
    clock.advance(5s);
    ASSERT_TRUE(gateway.waitFor([&] { return made.connected(); }));
    EXPECT_EQ(gateway.connections().size(), 1u);
}

TEST_F(GatewaySocketTest, InitStateTwiceConnectsOnce) {
    WebSocketManager& made = makeManager();
    made.initState();
    // The second call comes while the connection is still being made, the third once it is up;
    // neither may open another.
    made.initState();
    ASSERT_TRUE(gateway.waitFor([&] { return made.connected(); }));
    made.initState();
    EXPECT_EQ(logged("Connecting to gateway WebSocket"), 1);
    EXPECT_EQ(gateway.connections().size(), 1u);
}

TEST_F(GatewaySocketTest, WithoutASignatureOrGatewayAddressNothingIsOpenedAndThatIsLoggedOnce) {
    struct Row {
        const char* name;
        QString members;
        // True where the signature is under test, so that a missing address cannot be the reason;
        // false where the address itself is under test.
        bool injectEndpoint;
    };
    const std::vector<Row> rows = {
        {"no signature", R"("ztna_gateway_address": "127.0.0.1")", true},
        {"empty signature", R"("web_socket_signature": "")", true},
        {"no gateway address", QStringLiteral(R"("web_socket_signature": "%1")").arg(kSignature), false},
        {"a gateway address that is no host", QStringLiteral(R"("web_socket_signature": "%1", "ztna_gateway_address": "a b")").arg(kSignature), false},
        {"a signature of the wrong type", R"("web_socket_signature": 5)", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, because every row expects the same line exactly once.
        console.clear();
        writeConfig(row.members);
        WebSocketManager::Options options;
        if (row.injectEndpoint) options.endpoint = gateway.url();
        WebSocketManager made(*logger, *identity, options);
        made.initState();
        // The second call must neither start anything nor repeat the line.
        made.initState();
        EXPECT_FALSE(made.started());
        EXPECT_EQ(logged("secure-access sign-in pages are off"), 1);
        EXPECT_EQ(logged("Connecting to gateway WebSocket"), 0);
    }
    EXPECT_TRUE(gateway.connections().empty());
}

TEST_F(GatewaySocketTest, TheEndpointIsBuiltFromTheGatewayAddressOnPort444) {
    // Nothing listens on 127.0.0.1:444 here (or it is not the stand-in): the attempt names the
    // endpoint and fails without reaching our stand-in.
    writeConfig(QStringLiteral(R"("web_socket_signature": "%1", "ztna_gateway_address": "127.0.0.1")").arg(kSignature));
    manager = std::make_unique<WebSocketManager>(*logger, *identity);
    manager->initState();
    EXPECT_EQ(logged("Connecting to gateway WebSocket wss://127.0.0.1:444/ws"), 1);
    manager->dispose();
}

// Under the test's relocated root VARN_GATEWAY_PORT names the stand-in's port; a value that is
// no port leaves 444.
TEST_F(GatewaySocketTest, UnderARelocatedRootTheGatewayPortMayBeNamed) {
    writeConfig(QStringLiteral(R"("web_socket_signature": "%1", "ztna_gateway_address": "127.0.0.1")").arg(kSignature));
    // 8443 and 65535, the highest port there is, are taken. Zero, 65536, a negative number,
    // trailing letters and an empty text all fall back to 444.
    const std::pair<const char*, const char*> rows[] = {
        {"8443", "wss://127.0.0.1:8443/ws"}, {"65535", "wss://127.0.0.1:65535/ws"}, {"0", "wss://127.0.0.1:444/ws"},
        {"65536", "wss://127.0.0.1:444/ws"}, {"-1", "wss://127.0.0.1:444/ws"},       {"8443x", "wss://127.0.0.1:444/ws"},
        {"", "wss://127.0.0.1:444/ws"},
    };
    for (const auto& [value, endpoint] : rows) {
        // The space at the end keeps the match to the whole endpoint.
        const QString line = QStringLiteral("Connecting to gateway WebSocket %1 ").arg(QLatin1String(endpoint));
        // Several rows expect the same address on port 444, so each compares with the count from
        // before its own attempt.
        const int before = logged(line);
        qputenv("VARN_GATEWAY_PORT", value);
        WebSocketManager made(*logger, *identity);
        made.initState();
        EXPECT_EQ(logged(line), before + 1) << value;
        made.dispose();
    }
    // The variable belongs to the process, so leaving it set would reach the tests that run
    // afterwards.
    qunsetenv("VARN_GATEWAY_PORT");
}

// The same fixture, but the gateway shows a certificate that does not come from the root trusted
// in SetUp.
class ForeignGatewayTest : public GatewaySocketTest {
protected:
    ForeignGatewayTest() : GatewaySocketTest({TestPki::shared().foreignServerCert(), 0}) {}
};

TEST_F(ForeignGatewayTest, ACertificateFromAnotherCaFailsTheAttempt) {
    WebSocketManager& made = makeManager();
    made.initState();
    ASSERT_TRUE(waitLogged("WebSocket connection failed: "));
    EXPECT_FALSE(made.connected());
    // A refused certificate is treated like any failed attempt and is tried again, while the
    // gateway never gets an established connection.
    EXPECT_TRUE(made.reconnectPending());
    EXPECT_TRUE(gateway.connections().empty());
}

// --- frames -----------------------------------------------------------------------------------

TEST_F(GatewaySocketTest, FramesThatAreNotActedOnLeaveTheSocketUpAndOpenNothing) {
    QString offByOne = kSignature;
    // Changes one character in the middle and keeps the length, so only a comparison of the full
    // content can tell the two apart.
    offByOne[20] = offByOne[20] == u'a' ? u'b' : u'a';
    struct Row {
        const char* name;
        QString text;
        QString line;  // "" when the frame is dropped without a line
    };
    // Except where the signature or the frame itself is the subject, the frames are correctly
    // signed, so a refusal comes from their content. The nested row is 70 levels deep against the
    // 64 allowed.
    const std::vector<Row> rows = {
        {"signature one character off",
         QStringLiteral(R"({"signature":"%1","data":{"Type":"OTP","URL":"https://g.test/otp"}})").arg(offByOne),
         "WebSocket signature not matched."},
        {"the literal null", "null", "WebSocket: Recieved JSON not valid."},
        {"malformed", R"({"signature": )", "Error parsing JSON message: "},
        {"deeper than 64", frame(QString(70, u'[') + QString(70, u']')), "Error parsing JSON message: nested deeper"},
        {"no data", QStringLiteral(R"({"signature":"%1"})").arg(kSignature), ""},
        {"unknown type", frame(R"({"Type":"LOGOUT","URL":"https://g.test/x"})"), "Unknown message type: LOGOUT"},
        {"URL of the wrong type", frame(R"({"Type":"OTP","URL":42})"), "WebSocket: frame ignored: data.URL is not text"},
        {"domain of the wrong type", frame(R"({"Type":"OTP","URL":"https://g.test","domain":[1]})"),
         "WebSocket: frame ignored: data.domain is not text"},
        {"signature of the wrong type", R"({"signature":{"a":1},"data":{"Type":"OTP"}})",
         "WebSocket: frame ignored: signature is not text"},
        {"file page", otp("file:///etc/passwd"), "WebSocket: page URL refused (file)"},
        {"javascript page", otp("javascript:alert(1)"), "WebSocket: page URL refused (javascript)"},
        {"data page", otp("data:text/html,hi"), "WebSocket: page URL refused (data)"},
        {"http page", otp("http://g.test/otp"), "WebSocket: page URL refused (http)"},
        {"registration on http", frame(R"({"Type":"REGISTER","URL":"http://g.test/r"})"),
         "WebSocket: page URL refused (http)"},
        {"OTP without a URL", frame(R"({"Type":"OTP","domain":"corp"})"), ""},
    };
    connectedManager();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Some rows share a line, such as the two pages on http, so each checks for an increase by
        // one and not for a total.
        const int before = row.line.isEmpty() ? 0 : logged(row.line);
        // The marker sent after each frame must be answered, which shows that the socket still
        // handles messages after every row.
        deliver(row.text);
        if (!row.line.isEmpty()) {
            EXPECT_EQ(logged(row.line), before + 1);
        }
    }
    EXPECT_TRUE(host.windows().empty());
    // Still the first connection after all rows: none of the frames caused a disconnect followed
    // by a reconnect.
    EXPECT_EQ(gateway.connections().size(), 1u);
    EXPECT_TRUE(manager->connected());
    EXPECT_EQ(tunnelReconnects, 0);
}

TEST_F(GatewaySocketTest, ReconfigureTunnelCallsTheTunnelsReconnectLater) {
    connectedManager();
    deliver(frame(R"({"Type":"RECONFIGURE_TUNNEL"})"));
    EXPECT_EQ(tunnelReconnects, 1);

    // Without a tunnel service the frame only says so.
    manager->setTunnelReconnect({});
    deliver(frame(R"({"Type":"RECONFIGURE_TUNNEL"})"));
    EXPECT_EQ(tunnelReconnects, 1);
    EXPECT_EQ(logged("no tunnel service attached"), 1);
}

TEST_F(GatewaySocketTest, AFrameOverTheCapIsRefusedByTheSocketAndTheNextConnectionWorks) {
    WebSocketManager& made = connectedManager();
    // Correctly signed and with an https address, so its size of more than 70 * 1024 = 71680
    // characters is all that can refuse it.
    const QString huge = otp(QStringLiteral("https://g.test/otp?pad=") + QString(70 * 1024, u'a'));
    ASSERT_TRUE(gateway.send(huge));
    ASSERT_TRUE(gateway.waitFor([&] { return !made.connected(); }));
    // The frame never reaches the message handling, so there is not even a line for having
    // received it.
    EXPECT_EQ(logged("Received message from server"), 0);
    EXPECT_TRUE(host.windows().empty());
    clock.advance(5s);
    ASSERT_TRUE(gateway.waitFor([&] { return made.connected(); }));
    deliver(otp("https://g.test/otp", QStringLiteral("corp")));
    EXPECT_EQ(host.openWindows().size(), 1u);
}

// --- windows ----------------------------------------------------------------------------------

// Each page costs a web engine: at most the setting's number of sign-in windows (3 unless set)
// are open at once; a frame for one more is refused with a line, one for an open domain reuses
// its window.
TEST_F(GatewaySocketTest, AtMostTheLimitOfSignInWindowsOpenAndFurtherFramesAreRefused) {
    struct Row {
        const char* setting;
        std::size_t limit;
    };
    for (const Row& row : {Row{"", 3}, Row{R"(, "sign_in_window_limit": 2)", 2}}) {
        SCOPED_TRACE(row.limit);
        // The row's text brings its own leading comma, so an empty one leaves valid JSON and the
        // default limit.
        writeConfig(QStringLiteral(R"("web_socket_signature": "%1"%2)").arg(kSignature, QLatin1String(row.setting)));
        console.clear();
        connectedManager();
        // Six domains against a limit of three leave three refused frames, against a limit of two,
        // four.
        for (int i = 0; i < 6; ++i) deliver(otp("https://g.test/otp", QStringLiteral("d%1.example").arg(i)));
        EXPECT_EQ(host.openWindows().size(), row.limit);
        EXPECT_EQ(manager->signInWindows(), row.limit);
        EXPECT_EQ(logged(QStringLiteral("refused: %1 sign-in windows are open, the most allowed at once").arg(row.limit)),
                  static_cast<int>(6 - row.limit));
        EXPECT_EQ(logged("OTP WebView for domain d5.example refused"), 1);
        // Registration counts against the same limit as the one-time-code windows, so it is
        // refused here too.
        deliver(frame(R"({"Type":"REGISTER","URL":"https://g.test/register"})"));
        EXPECT_EQ(logged("Registration WebView refused"), 1);
        // The domain d0.example already has a window, so this frame is answered as already open
        // and not as refused, even at the limit.
        deliver(otp("https://g.test/otp", QStringLiteral("d0.example")));
        EXPECT_EQ(logged("OTP WebView already open for domain: d0.example"), 1);
        EXPECT_EQ(host.openWindows().size(), row.limit);

        // A window closed makes room for the next.
        host.userCloses(host.openWindows().front());
        FakeWebViewHost::settle();
        deliver(otp("https://g.test/otp", QStringLiteral("late.example")));
        EXPECT_EQ(logged("Successfully created OTP WebView for domain: late.example"), 1);
        EXPECT_EQ(host.openWindows().size(), row.limit);
        // Ends this round's manager before the next one counts windows on the same host and waits
        // for a single open connection.
        manager.reset();
        FakeWebViewHost::settle();
    }
}

// Unsigned frames are never logged; the reason they are ignored is logged once a minute.
TEST_F(GatewaySocketTest, UnsignedFramesAreNotLoggedAndTheirRefusalOnlyOnceAMinute) {
    connectedManager();
    const QString unsigned_ = QStringLiteral(R"({"data":{"Type":"OTP","URL":"https://g.test/otp","pad":"UNSIGNED-%1"}})")
                                  .arg(QString(3000, u'u'));
    // All 200 frames arrive within the same minute of the manual clock, which stands still here.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(gateway.send(unsigned_));
    // The signed frame and its marker come after the flood on the same connection, so by the time
    // this returns the flood has been dealt with.
    deliver(frame(R"({"Type":"NONE"})"));
    EXPECT_EQ(logged("WebSocket signature not matched."), 1);
    for (const QString& line : console) EXPECT_FALSE(line.contains("UNSIGNED-")) << line.left(200).toStdString();
    EXPECT_TRUE(host.windows().empty());

    // Just over a minute, so the next refusal may be logged again.
    clock.advance(61s);
    ASSERT_TRUE(gateway.send(unsigned_));
    deliver(frame(R"({"Type":"NONE"})"));
    EXPECT_EQ(logged("WebSocket signature not matched."), 2);
}

TEST_F(GatewaySocketTest, AnOtpPageOpensItsWindowAndLoadsItWithTheIdentityAfterHalfASecond) {
    connectedManager();
    // The query already has a domain and an org_id of its own, to show which of them the frame and
    // the identity override.
    deliver(otp("https://gateway.test/otp?domain=q&org_id=5&keep=1", QStringLiteral("corp.example")));
    ASSERT_EQ(host.windows().size(), 1u);
    const auto window = host.windows().front();
    EXPECT_EQ(window->layout.width, 500);
    EXPECT_EQ(window->layout.height, 600);
    // The title uses the frame's domain, not the "q" from the query.
    EXPECT_EQ(window->layout.title, "OTP Verification - corp.example");
    EXPECT_EQ(window->applicationName, "VarnClient/1.0.0");
    EXPECT_EQ(logged("Opening new OTP WebView for domain: corp.example"), 1);
    EXPECT_EQ(logged("Successfully created OTP WebView for domain: corp.example"), 1);
    EXPECT_EQ(logged("Requested raise of MFA window to front: OTP Verification - corp.example"), 1);
    ASSERT_EQ(raises->calls.size(), 1u);
    EXPECT_EQ(raises->calls[0], std::make_pair(QStringLiteral("bringWindowToFront"), window->layout.title));

    // 499 ms and then 1 ms pin the delay between the opening of the window and the loading of the
    // page.
    clock.advance(499ms);
    EXPECT_TRUE(window->loads.empty());
    clock.advance(1ms);
    ASSERT_EQ(window->loads.size(), 1u);
    const QUrlQuery query(window->loads[0]);
    EXPECT_EQ(window->loads[0].host(), "gateway.test");
    EXPECT_EQ(query.queryItemValue("domain"), "q");
    EXPECT_EQ(query.queryItemValue("keep"), "1");
    // The 5 from the frame is replaced, not joined by a second org_id; the user id is added, and
    // the other parameters stay as they were.
    EXPECT_EQ(query.allQueryItemValues("org_id"), QStringList{"1001"});
    EXPECT_EQ(query.queryItemValue("user_id"), "77");
}

TEST_F(GatewaySocketTest, TheDomainComesFromTheFrameTheQueryOrTheHost) {
    connectedManager();
    deliver(otp("https://a.test/otp?domain=from-query"));
    deliver(otp("https://host.test/otp"));
    // Same address as the frame before, but the frame's own domain wins over the host, so a
    // separate window opens.
    deliver(otp("https://host.test/otp", QStringLiteral("given")));
    QStringList titles;
    for (const auto& window : host.windows()) titles << window->layout.title;
    EXPECT_EQ(titles, (QStringList{"OTP Verification - from-query", "OTP Verification - host.test",
                                   "OTP Verification - given"}));
}

TEST_F(GatewaySocketTest, OneWindowPerDomainAndTwoForTwoDomains) {
    WebSocketManager& made = connectedManager();
    deliver(otp("https://g.test/1", QStringLiteral("a")));
    // A different page for the same domain opens no second window: the domain decides, not the
    // address.
    deliver(otp("https://g.test/2", QStringLiteral("a")));
    EXPECT_EQ(logged("OTP WebView already open for domain: a, skipping new WebView creation"), 1);
    deliver(otp("https://g.test/3", QStringLiteral("b")));
    EXPECT_EQ(host.openWindows().size(), 2u);
    EXPECT_EQ(made.openOtpWindows(), 2u);
}

// A window being made counts as open: a second frame for its domain reuses it.
TEST_F(GatewaySocketTest, ASecondFrameWhileTheFirstWindowIsBeingMadeReusesIt) {
    WebSocketManager& made = connectedManager();
    // The host now holds creations back, which keeps the first window in the state between request
    // and delivery.
    host.setHandOverAtOnce(false);
    deliver(otp("https://g.test/1", QStringLiteral("a")));
    deliver(otp("https://g.test/2", QStringLiteral("a")));
    EXPECT_EQ(logged("Opening new OTP WebView for domain: a"), 1);
    EXPECT_EQ(logged("OTP WebView already open for domain: a, skipping new WebView creation"), 1);
    // The window that is still being made already counts towards the limit, and it counts as the
    // same one after delivery.
    EXPECT_EQ(made.signInWindows(), 1u);
    ASSERT_EQ(host.waitingCreations(), 1u);
    host.handOverWaiting();
    FakeWebViewHost::settle();
    EXPECT_EQ(made.openOtpWindows(), 1u);
    EXPECT_EQ(made.signInWindows(), 1u);
    ASSERT_EQ(host.windows().size(), 1u);
    EXPECT_TRUE(host.windows()[0]->open);
    // The second frame leads to no extra raise, since the one window is brought forward once when
    // it is handed over.
    EXPECT_EQ(raises->calls.size(), 1u);
}

TEST_F(GatewaySocketTest, AnOtpWindowClosesAfterTheIntervalOfTheSettings) {
    writeConfig(QStringLiteral(R"("web_socket_signature": "%1", "otp_webview_close_interval": 2)").arg(kSignature));
    WebSocketManager& made = connectedManager();
    deliver(otp("https://g.test/1", QStringLiteral("a")));
    const auto window = host.windows().front();
    // A setting of 2 closes the window after 119 + 1 = 120 seconds, so the interval is in minutes.
    clock.advance(119s);
    EXPECT_TRUE(window->open);
    clock.advance(1s);
    EXPECT_EQ(logged("Auto-closing OTP WebView for domain: a due to timeout"), 1);
    EXPECT_EQ(logged("Closing OTP webview for domain: a"), 1);
    EXPECT_FALSE(window->open);
    // The window is shut at once, but the line about it being closed, and the forgetting of the
    // domain, are checked only after pending events have run.
    FakeWebViewHost::settle();
    EXPECT_EQ(logged("OTP WebView closed for domain: a"), 1);
    EXPECT_EQ(made.openOtpWindows(), 0u);
    // The domain can open a page again.
    deliver(otp("https://g.test/2", QStringLiteral("a")));
    EXPECT_EQ(host.openWindows().size(), 1u);
}

TEST_F(GatewaySocketTest, ARequestedUrlWithVerifiedTrueInAnyCaseClosesTheWindow) {
    WebSocketManager& made = connectedManager();
    deliver(otp("https://g.test/1", QStringLiteral("a")));
    const auto window = host.windows().front();
    host.requestUrl(window, "https://g.test/step?verified=false");
    // Port 99999 is above 65535, so the address cannot be parsed. That is logged, and the window
    // stays open.
    host.requestUrl(window, "https://g.test:99999/bad");
    FakeWebViewHost::settle();
    // For a domain's window the line gives the domain in place of the address; the registration
    // window's line gives the address.
    EXPECT_EQ(logged("Received URL: a, verified: false"), 1);
    EXPECT_EQ(logged("Failed to parse URL: "), 1);
    EXPECT_TRUE(window->open);
    host.requestUrl(window, "https://g.test/done?verified=TRUE");
    FakeWebViewHost::settle();
    EXPECT_EQ(logged("Verification successful."), 1);
    EXPECT_FALSE(window->open);
    EXPECT_EQ(logged("OTP WebView closed for domain: a"), 1);
    EXPECT_EQ(made.openOtpWindows(), 0u);
}

TEST_F(GatewaySocketTest, TheUserClosingAWindowForgetsItAndItsTimer) {
    WebSocketManager& made = connectedManager();
    deliver(otp("https://g.test/1", QStringLiteral("a")));
    host.userCloses(host.windows().front());
    FakeWebViewHost::settle();
    EXPECT_EQ(logged("OTP WebView closed for domain: a"), 1);
    EXPECT_EQ(made.openOtpWindows(), 0u);
    // With the window gone its closing timer must be gone too, so ten minutes bring no closing
    // line.
    clock.advance(10min);
    EXPECT_EQ(logged("Auto-closing OTP WebView"), 0);
    EXPECT_EQ(logged("Closing OTP webview"), 0);
}

TEST_F(GatewaySocketTest, AWindowTheHostCannotMakeIsLoggedAndLeavesNothingBehind) {
    WebSocketManager& made = connectedManager();
    // Only the next creation fails. The second frame for the same domain then has to succeed,
    // which it could not if the failed one still held the domain.
    host.failNextCreation(AppError(AppErrorKind::PlatformChannel, QStringLiteral("no display")));
    deliver(otp("https://g.test/1", QStringLiteral("a")));
    EXPECT_EQ(logged("Error opening OTP webview for a: "), 1);
    EXPECT_EQ(made.openOtpWindows(), 0u);
    deliver(otp("https://g.test/1", QStringLiteral("a")));
    EXPECT_EQ(made.openOtpWindows(), 1u);
}

TEST_F(GatewaySocketTest, AFailedRaiseIsLoggedAndTheWindowStays) {
    raises->fail = true;
    WebSocketManager& made = connectedManager();
    deliver(otp("https://g.test/1", QStringLiteral("a")));
    EXPECT_EQ(logged("Failed to bring MFA window to front: "), 1);
    // Raising is an extra: its failure does not take back the window that was opened.
    EXPECT_EQ(made.openOtpWindows(), 1u);
}

TEST_F(GatewaySocketTest, TheRegistrationPageHasOneWindowThatClosesByTimerOrVerification) {
    writeConfig(QStringLiteral(R"("web_socket_signature": "%1", "register_webview_close_interval": 3)").arg(kSignature));
    WebSocketManager& made = connectedManager();
    const QString registration = frame(R"({"Type":"REGISTER","URL":"https://g.test/register"})");
    deliver(registration);
    // The repeated frame must not open a second registration window.
    deliver(registration);
    ASSERT_EQ(host.windows().size(), 1u);
    const auto window = host.windows().front();
    EXPECT_EQ(window->layout.title, "MFA Registration");
    EXPECT_EQ(window->layout.width, 600);
    EXPECT_EQ(window->layout.height, 800);
    // Unlike the one-time-code windows, this one is not brought to the front through the native
    // channel.
    EXPECT_TRUE(raises->calls.empty());
    EXPECT_TRUE(made.registrationWindowOpen());

    host.requestUrl(window, "https://g.test/register/done?verified=True");
    FakeWebViewHost::settle();
    EXPECT_EQ(logged("Received URL: https://g.test/register/done?verified=True, verified: True"), 1);
    EXPECT_EQ(logged("Closing register webview"), 1);
    EXPECT_FALSE(window->open);
    EXPECT_FALSE(made.registrationWindowOpen());

    deliver(registration);
    ASSERT_EQ(host.openWindows().size(), 1u);
    // The setting of 3 is in minutes here as well, and this second window has a timer of its own
    // that starts with it.
    clock.advance(3min);
    EXPECT_TRUE(host.openWindows().empty());
    // One closing line for the verification and one for the timer.
    EXPECT_EQ(logged("Closing register webview"), 2);
}

TEST_F(GatewaySocketTest, DisposeClosesEveryWindowAndLeavesNoTimer) {
    // Taken before the manager starts, so that timers belonging to the fixture do not count
    // against it.
    const std::size_t timersBefore = clock.activeTimers();
    WebSocketManager& made = connectedManager();
    deliver(otp("https://g.test/1", QStringLiteral("a")));
    deliver(otp("https://g.test/2", QStringLiteral("b")));
    deliver(frame(R"({"Type":"REGISTER","URL":"https://g.test/register"})"));
    host.setHandOverAtOnce(false);
    deliver(otp("https://g.test/3", QStringLiteral("c")));  // still being made
    EXPECT_EQ(host.openWindows().size(), 3u);

    made.dispose();
    host.handOverWaiting();
    FakeWebViewHost::settle();
    EXPECT_TRUE(host.openWindows().empty());
    EXPECT_EQ(made.openOtpWindows(), 0u);
    EXPECT_FALSE(made.registrationWindowOpen());
    EXPECT_FALSE(made.connected());
    // Ping, reconnect and window timers must all be gone, so the number is back to what it was
    // before the start.
    EXPECT_EQ(clock.activeTimers(), timersBefore);
    ASSERT_TRUE(gateway.waitFor([&] { return gateway.openConnections() == 0; }));
}

}  // namespace
