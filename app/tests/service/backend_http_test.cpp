// The backend posts against the HTTPS stand-in: the fallback route and its limits, https only,
// the two connect limits told apart, and the fallback address's parsing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>

#include <optional>

#include "BackendStandIn.h"
#include "StuckListeners.h"
#include "app/config/config_manager.h"
#include "app/constants/app_paths.h"
#include "app/service/backend_http.h"
#include "app/service/describe_error.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

using namespace std::chrono_literals;
using zeph::testing::BackendOptions;
using zeph::testing::BackendStandIn;
using zeph::testing::Reply;

namespace {

const HttpHeaders kJson{{"Content-Type", "application/json; charset=utf-8"}};

// Shared ground for the posts: a local HTTPS server, the time limits and the texts announcing a
// fallback. A test chooses where the names lead with useBackend() or its own setup, scripts the
// reply on the server, calls post() and then compares the outcome with what the server received.
class BackendHttpTest : public LoggerFixture {
protected:
    // By default the primary and the fallback address both lead to the running server, so a test
    // that wants the primary route to fail has to call useBackend() again.
    BackendHttpTest() {
        readyLogger();
        useBackend(standIn, "127.0.0.1", "127.0.0.1");
    }
    // The setup outlives the fixture, so it is taken back here; otherwise the next test would
    // inherit this one's addresses and limits.
    ~BackendHttpTest() override { setBackendHttpSetupForTest(std::nullopt); }

    // Settings naming https://backend.test with a fallback address; backend.test resolves to
    // `primaryAddress` (127.0.0.2: nothing listens there) at the server's port.
    void useBackend(const BackendStandIn& server, const QString& primaryAddress, const QString& fallbackIp,
                    const QString& address = QStringLiteral("https://backend.test")) {
        // The call with two texts fills %1 and %2 in one pass, and each later call fills the
        // lowest marker left, so the order of the calls matters. The port stands without quotes
        // and is therefore a JSON number.
        root.writeConfig(QStringLiteral(R"({"logger": {"enabled": true, "path": {"macos_logger_path": "%1"}},
            "backend_server": {"address": "%2", "port": %3, "fallback_ip": "%4"}})")
                             .arg(logPath(), address)
                             .arg(server.port())
                             .arg(fallbackIp)
                             .toUtf8());
        // Has to follow the write, so that the requests see the new settings.
        ConfigManager::loadConfig();
        BackendHttpSetup setup;
        // Copied at this moment: a test that changes `limits` afterwards must install a setup
        // again.
        setup.limits = limits;
        setup.trust.extraRootsPem = server.rootCaPem();
        // The form is host:port:address. The URL keeps the name backend.test, so the certificate
        // is still checked against it, while the connection goes to the given address.
        setup.trust.resolve = {"backend.test:" + std::to_string(server.port()) + ":" + primaryAddress.toStdString()};
        setBackendHttpSetupForTest(setup);
    }

    // Turns the callback into a return value by waiting until the outcome has arrived. If none
    // comes, the failure is recorded and an empty outcome is returned, so callers check `response`
    // or `error` before reading it.
    HttpOutcome post(const QString& url) {
        std::optional<HttpOutcome> outcome;
        backendPost(url, [this](const QString& text) { fallbackTexts << text; }, kJson, R"({"os":32})",
                    [&](HttpOutcome result) { outcome = std::move(result); });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(HttpOutcome{});
    }

    QString url(const char* path = "/zephapp/user-login") const { return QString::fromStdString(standIn.url(path)); }

    BackendStandIn standIn;
    HttpLimits limits;
    // Gets one text for each announced retry, also when the fallback is then refused. Empty means
    // that the primary route gave the final outcome.
    QStringList fallbackTexts;
};

TEST_F(BackendHttpTest, APrimaryRouteThatFailsIsRetriedThroughTheFallbackAddressWithTheHostsCertificate) {
    useBackend(standIn, "127.0.0.2", "127.0.0.1");
    standIn.on("POST", "/zephapp/user-login", Reply::json(200, R"({"status_code":200})"));

    const HttpOutcome outcome = post(url());

    ASSERT_TRUE(outcome.response) << describeError(*outcome.error);
    EXPECT_EQ(outcome.response->status, 200);
    EXPECT_EQ(outcome.response->body, R"({"status_code":200})");
    ASSERT_EQ(fallbackTexts.size(), 1);
    EXPECT_TRUE(fallbackTexts[0].startsWith("backend request to backend.test/zephapp/user-login failed (SocketError: "))
        << fallbackTexts[0];
    EXPECT_TRUE(fallbackTexts[0].endsWith("); retrying through the fallback address")) << fallbackTexts[0];
    // Exactly one request arrives, with the body unchanged: the failed first attempt did not reach
    // the server.
    ASSERT_EQ(standIn.countTo("POST", "/zephapp/user-login"), 1u);
    EXPECT_EQ(standIn.requests()[0].body, R"({"os":32})");
    // The Host header still names backend.test and the port, not the address that was dialled.
    EXPECT_EQ(standIn.requests()[0].header("Host").value_or(""), "backend.test:" + std::to_string(standIn.port()));
}

TEST_F(BackendHttpTest, TheFallbackRefusesACertificateForAnotherName) {
    zeph::testing::LeafSpec leaf;
    leaf.commonName = "other.test";
    leaf.dnsNames = {"other.test"};
    leaf.ipAddresses = {"127.0.0.1"};
    BackendOptions options;
    options.serverCert = zeph::testing::TestPki::shared().serverRoot().issue(leaf);
    BackendStandIn other(options);
    other.on("POST", "/zephapp/user-login", Reply::json(200, "{}"));
    useBackend(other, "127.0.0.2", "127.0.0.1");

    const HttpOutcome outcome = post(QString::fromStdString(other.url("/zephapp/user-login")));

    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), AppErrorKind::Tls) << describeError(*outcome.error);
    EXPECT_EQ(fallbackTexts.size(), 1);
    // The handshake fails before any HTTP is sent, so the server sees no request although the
    // fallback was tried.
    EXPECT_EQ(other.requests().size(), 0u);
}

TEST_F(BackendHttpTest, AnotherHostNeverUsesTheFallbackAddress) {
    useBackend(standIn, "127.0.0.2", "127.0.0.1");
    // Replaces the setup just installed: other.test now leads to the dead address, while the
    // settings still name backend.test as the backend.
    BackendHttpSetup setup;
    setup.trust.extraRootsPem = standIn.rootCaPem();
    setup.trust.resolve = {"other.test:" + std::to_string(standIn.port()) + ":127.0.0.2"};
    setBackendHttpSetupForTest(setup);
    standIn.on("POST", "/x", Reply::json(200, "{}"));

    const HttpOutcome outcome = post(QStringLiteral("https://other.test:%1/x").arg(standIn.port()));

    ASSERT_TRUE(outcome.error);
    // The retry is announced first and refused afterwards, so there is one text even though no
    // second connection is made. The refusal becomes the final error.
    EXPECT_EQ(fallbackTexts.size(), 1);
    EXPECT_EQ(describeError(*outcome.error), "SocketError: fallback address refused for host other.test");
    EXPECT_EQ(standIn.requests().size(), 0u);
}

// The scheme is checked before the network is used. The port is the running server's, so its empty
// request list means that nothing was sent.
TEST_F(BackendHttpTest, PlainHttpFailsBeforeAnyConnection) {
    const HttpOutcome outcome = post(QStringLiteral("http://backend.test:%1/zephapp/user-login").arg(standIn.port()));

    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(describeError(*outcome.error), "SocketError: the Varn backend is https only");
    EXPECT_EQ(standIn.requests().size(), 0u);
}

// The fallback is for routes that give no reply. A status of 500 is a reply, so it is handed to
// the caller as a response and not repeated elsewhere.
TEST_F(BackendHttpTest, AnHttpErrorStatusIsTheAnswerWithoutFallback) {
    standIn.on("POST", "/zephapp/user-login", Reply::json(500, R"({"error":"boom"})"));

    const HttpOutcome outcome = post(url());

    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->status, 500);
    EXPECT_TRUE(fallbackTexts.isEmpty());
    EXPECT_EQ(standIn.requests().size(), 1u);
}

// The two cookies stay separate values and are not joined. The look-up also finds "Set-Cookie"
// under the lower-case name.
TEST_F(BackendHttpTest, RepeatedHeadersAreKeptInArrivalOrder) {
    standIn.on("POST", "/zephapp/user-login",
               Reply::json(200, "{}").withHeader("Set-Cookie", "a=1; Path=/").withHeader("Set-Cookie", "b=2"));

    const HttpOutcome outcome = post(url());

    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->headerValues("set-cookie"), (std::vector<QByteArray>{"a=1; Path=/", "b=2"}));
}

TEST_F(BackendHttpTest, AHandshakeThatNeverFinishesAndAConnectThatIsNeverAnsweredAreToldApart) {
    // The limits differ, so the time in the error text shows which of the two ran out: 300ms for
    // the connect, 400ms for the handshake.
    limits.connect = 300ms;
    limits.handshake = 400ms;
    // One listener lets the TCP connection come about but stays silent, so the handshake hangs.
    // The other has its queue filled, so the connect itself gets no answer.
    zeph::testing::SilentListener silent;
    zeph::testing::FullBacklogListener full;
    // If the queue were not full, the connect would succeed and the second row would test the
    // wrong limit.
    ASSERT_TRUE(full.full());
    struct Row {
        int port;
        AppErrorKind kind;
        const char* text;
    };
    const Row rows[] = {
        {silent.port(), AppErrorKind::Tls, "TlsError: TLS handshake timed out after 0:00:00.400000"},
        {full.port(), AppErrorKind::Socket, "SocketError: TCP connect timed out after 0:00:00.300000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        BackendHttpSetup setup;
        setup.limits = limits;
        setup.trust.resolve = {"backend.test:" + std::to_string(row.port) + ":127.0.0.1"};
        setBackendHttpSetupForTest(setup);
        const HttpOutcome outcome = post(QStringLiteral("https://backend.test:%1/zephapp/user-login").arg(row.port));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), row.kind);
        EXPECT_EQ(describeError(*outcome.error), row.text);
    }
}

// A fallback client exists only if the backend address has a host and the fallback is a literal IP
// address. A host name as fallback, an empty one, or an address that is no URL gives null.
TEST_F(BackendHttpTest, TheFallbackClientNeedsAParsableAddressAndBackendHost) {
    struct Row {
        const char* address;
        const char* fallbackIp;
        bool exists;
    };
    const Row rows[] = {
        {"https://backend.test", "203.0.113.7", true},
        {"https://backend.test", "", false},
        {"https://backend.test", "backend.test", false},
        {"not a url", "203.0.113.7", false},
        {"", "203.0.113.7", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.address) + " / " + row.fallbackIp);
        useBackend(standIn, "127.0.0.1", row.fallbackIp, row.address);
        EXPECT_EQ(backendFallbackClient() != nullptr, row.exists);
    }
}

// Spaces, a scheme, a port with a path and square brackets are stripped down to the bare address.
// Host names, addresses with a zone such as %en0 and short forms such as 203.0.113 give no
// address.
TEST(BackendHttpRules, ParseFallbackIp) {
    struct Row {
        const char* text;
        std::optional<const char*> address;
    };
    const Row rows[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"  203.0.113.7 ", "203.0.113.7"},
        {"https://203.0.113.7", "203.0.113.7"},
        {"https://203.0.113.7:8443/path", "203.0.113.7"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"2001:db8::1", "2001:db8::1"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"fe80::1%en0", std::nullopt},
        {"[fe80::1%en0]", std::nullopt},
        {"backend.test", std::nullopt},
        {"https://backend.test", std::nullopt},
        {"https://", std::nullopt},
        {"203.0.113", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto parsed = parseFallbackIp(QString::fromUtf8(row.text));
        // Stops here on a mismatch, since the comparison below reads both optionals.
        ASSERT_EQ(parsed.has_value(), row.address.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->toString(), QString::fromUtf8(*row.address));
        }
    }
}

// 3723 seconds are 1 hour, 2 minutes and 3 seconds. The hours are not padded, and the six decimals
// are printed even when they are zero.
TEST(BackendHttpRules, TimeLimitsPrintAsHoursMinutesSecondsAndMicroseconds) {
    EXPECT_EQ(timeLimitText(10s), "0:00:10.000000");
    EXPECT_EQ(timeLimitText(250ms), "0:00:00.250000");
    EXPECT_EQ(timeLimitText(3723s), "1:02:03.000000");
}

TEST_F(BackendHttpTest, AnExtraRootFileIsTrustedOnlyWhereOnlyRootCouldHavePlacedIt) {
    // Files created by another user would not be owned by root, so the first row could not
    // succeed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root-owned files";
    const QString safe = AppTestRoot::writeFile(root.path() + "/etc/varn/ca.pem", QByteArray::fromStdString(standIn.rootCaPem()));
    // The file itself is written like the first one; the difference is its folder, which the next
    // line opens to all users, so that others could exchange the file.
    const QString open = AppTestRoot::writeFile(root.path() + "/tmp/open/ca.pem", QByteArray::fromStdString(standIn.rootCaPem()));
    ::chmod(QFile::encodeName(root.path() + "/tmp/open").constData(), 0777);
    struct Row {
        QString file;
        bool trusted;
    };
    const Row rows[] = {{safe, true}, {open, false}, {QStringLiteral("relative/ca.pem"), false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        qputenv("VARN_CA_FILE", QFile::encodeName(row.file));
        // An untrusted file gives empty roots rather than an error, so emptiness is what tells the
        // rows apart.
        EXPECT_EQ(!processHttpTrust().extraRootsPem.empty(), row.trusted);
    }
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // follow.
    qunsetenv("VARN_CA_FILE");
}

}  // namespace
