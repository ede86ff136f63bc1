// The host's QtWebEngine windows: a sign-in page served over HTTPS by the backend stand-in
// moves on to `verified=true` and the window reports it; the certificate rule; the raise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QUrlQuery>
#include <QWidget>

#include <memory>

#include <openssl/err.h>
#include <optional>

#include "BackendStandIn.h"
#include "GatewayStandIn.h"
#include "TestPki.h"
#include "app/config/config_manager.h"
#include "app/host/web_view_loader.h"
#include "app/host/web_view_window.h"
#include "app/host/window_front_channel.h"
#include "app/model/global_data.h"
#include "app/service/backend_http.h"
#include "app/service/web_socket_manager.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/wait_until.h"

namespace {

using zeph::testing::BackendStandIn;
using zeph::testing::GatewayStandIn;
using zeph::testing::Reply;
using zeph::testing::TestPki;

// A one-time-code page that takes the code at once and moves on to `verified=true`.
void serveOtpPage(BackendStandIn& backend) {
    const auto page = [](std::string body) {
        Reply reply = Reply::text(200, std::move(body));
        reply.contentType = "text/html";
        return reply;
    };
    backend.on("GET", "/otp", page("<html><body>code<script>location.replace('/otp/done?verified=true')</script></body></html>"));
    backend.on("GET", "/otp/done", page("<html><body>done</body></html>"));
    backend.on("GET", "/favicon.ico", Reply::text(404, ""));
}

TEST(WebViewWindow, APageFromTheBackendReportsItsMoveToVerifiedAndTheWindowCloses) {
    BackendStandIn backend;
    serveOtpPage(backend);

    WebViewHost* host = varnWebViewHost(TestPki::shared().serverRoot().certPem().c_str());
    ASSERT_NE(host, nullptr);
    std::vector<QString> requested;
    bool closed = false;
    std::unique_ptr<WebViewWindow> window;
    WebViewEvents events;
    events.urlRequested = [&](const QString& url) { requested.push_back(url); };
    events.closed = [&] { closed = true; };
    host->create({500, 600, QStringLiteral("OTP Verification - smoke")}, events,
                 [&](std::unique_ptr<WebViewWindow> made, std::optional<AppError> error) {
                     ASSERT_FALSE(error.has_value());
                     window = std::move(made);
                 });
    ASSERT_TRUE(waitUntil([&] { return window != nullptr; }));
    window->setApplicationName(QStringLiteral("VarnClient/1.0.0"));
    window->load(QUrl(QStringLiteral("https://127.0.0.1:%1/otp").arg(backend.port())));

    const auto verified = [&] {
        for (const QString& url : requested) {
            if (QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("verified")) == QLatin1String("true")) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(verified, std::chrono::seconds(60))) << "requested: " << requested.size();
    const auto served = backend.requestsTo("GET", "/otp");
    ASSERT_FALSE(served.empty());
    const std::string agent = served.front().header("User-Agent").value_or("");
    EXPECT_NE(agent.find(" VarnClient/1.0.0"), std::string::npos) << agent;

    // The host raises a window by its title, and says so when none has it.
    WindowFrontChannel front;
    std::optional<MethodReply> reply;
    front.invoke(QStringLiteral("bringWindowToFront"), QVariantMap{{QStringLiteral("title"), QStringLiteral("OTP Verification - smoke")}},
                 [&](MethodReply r) { reply = r; });
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, MethodReply::Kind::Value);
    front.invoke(QStringLiteral("bringWindowToFront"), QVariantMap{{QStringLiteral("title"), QStringLiteral("nothing")}},
                 [&](MethodReply r) { reply = r; });
    EXPECT_EQ(reply->kind, MethodReply::Kind::PlatformError);

    window->close();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(WebViewWindow, TheHostLoadsTheModuleForItsFirstWindow) {
    // As the signed-in user (this test's main turns the sandbox off for itself when it runs as root).
    LoadedWebViewHost host(QStringLiteral(VARN_WEBVIEW_MODULE), [] { return false; });
    std::unique_ptr<WebViewWindow> window;
    bool closed = false;
    WebViewEvents events;
    events.closed = [&] { closed = true; };
    host.create({300, 200, QStringLiteral("loaded")}, events, [&](std::unique_ptr<WebViewWindow> made, std::optional<AppError> error) {
        EXPECT_FALSE(error.has_value()) << (error ? error->message().toStdString() : "");
        window = std::move(made);
    });
    ASSERT_TRUE(waitUntil([&] { return window != nullptr; }));
    window.reset();  // dropping the handle closes the window
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The whole road in one process: the gateway's OTP frame, the real window, the page's move to
// verified=true, the window closed.
class GatewayPageTest : public LoggerFixture {};

TEST_F(GatewayPageTest, AnOtpFrameOpensThePageWhichVerifiesAndTheWindowCloses) {
    const QString signature = QString(64, u's');
    root.writeConfig(QStringLiteral(R"({"logger": {"enabled": true, "path": {"macos_logger_path": "%1"}}, "web_socket_signature": "%2"})")
                         .arg(logPath(), signature)
                         .toUtf8());
    ConfigManager::loadConfig();
    readyLogger();
    const std::string rootPem = TestPki::shared().serverRoot().certPem();
    setBackendHttpSetupForTest(BackendHttpSetup{HttpLimits{}, HttpTrust{rootPem, {}}});
    setWebViewHost(varnWebViewHost(rootPem.c_str()));
    BackendStandIn backend;
    serveOtpPage(backend);
    GatewayStandIn gateway;
    ASSERT_TRUE(gateway.listening());
    GlobalData identity(*logger);
    identity.setHardwareId(QStringLiteral("HW-1"));
    identity.setOrgId(1001);
    identity.setUserId(2002);
    WebSocketManager::Options options;
    options.endpoint = gateway.url();
    WebSocketManager manager(*logger, identity, options);
    const auto logged = [&](const QString& part) { return !console.filter(part).isEmpty(); };

    manager.initState();
    ASSERT_TRUE(waitUntil([&] { return manager.connected(); }));
    ASSERT_TRUE(gateway.send(QStringLiteral(R"({"signature":"%1","data":{"Type":"OTP","URL":"https://127.0.0.1:%2/otp","domain":"smoke"}})")
                                 .arg(signature)
                                 .arg(backend.port())));
    ASSERT_TRUE(waitUntil([&] { return logged("Successfully created OTP WebView for domain: smoke"); }));
    clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(waitUntil([&] { return logged("Verification successful."); }, std::chrono::seconds(60))) << console.join("\n").toStdString();
    ASSERT_TRUE(waitUntil([&] { return logged("OTP WebView closed for domain: smoke"); }));
    const auto served = backend.requestsTo("GET", "/otp");
    ASSERT_EQ(served.size(), 1u);
    EXPECT_NE(served[0].query.find("org_id=1001"), std::string::npos) << served[0].query;

    manager.dispose();
    setWebViewHost(nullptr);
    setBackendHttpSetupForTest(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(WebViewWindow, AChainIsAcceptedOnlyWhenItVerifiesForTheHostAgainstTheExtraRoot) {
    const TestPki& pki = TestPki::shared();
    const std::string root = pki.serverRoot().certPem();
    struct Row {
        const char* name;
        std::string chain;
        std::string host;
        std::string roots;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"its address", pki.serverCert().certPem, "127.0.0.1", root, true},
        {"its name", pki.serverCert().certPem, "backend.test", root, true},
        {"another name", pki.serverCert().certPem, "gateway.example", root, false},
        {"another address", pki.serverCert().certPem, "127.0.0.2", root, false},
        {"a foreign issuer", pki.foreignServerCert().certPem, "127.0.0.1", root, false},
        {"expired", pki.expiredServerCert().certPem, "127.0.0.1", root, false},
        {"no extra root", pki.serverCert().certPem, "127.0.0.1", "", false},
        {"no chain", "", "127.0.0.1", root, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(chainVerifiesForHost(row.chain, row.host, row.roots), row.accepted) << row.name;
        // The gateway socket's TLS runs on this thread: nothing of the check may stay queued.
        EXPECT_EQ(ERR_peek_error(), 0ul) << row.name;
    }
}

}  // namespace
