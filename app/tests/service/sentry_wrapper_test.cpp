#include "app/service/sentry_wrapper.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <nlohmann/json.hpp>

#include "BackendStandIn.h"
#include "app/config/config_manager.h"
#include "app/service/app_error.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "varn/Dsn.h"
#include "varn/HttpTransport.h"

namespace {

using namespace std::chrono_literals;

const QString kDsn = "https://pub@reports.test/1";

// Records events and how each flush was asked for; counts the transports made.
struct CountingTransports {
    struct Transport final : varn::Transport {
        explicit Transport(CountingTransports& owner) : owner(owner) {}
        void send(varn::Event event) override { owner.events->add(std::move(event)); }
        bool flush(std::chrono::milliseconds limit) override {
            owner.flushLimits.push_back(limit);
            return true;
        }
        CountingTransports& owner;
    };

    varn::TransportFactory factory() {
        return [this](const varn::Dsn&, const varn::Diagnostics&) {
            ++made;
            return std::make_unique<Transport>(*this);
        };
    }

    std::shared_ptr<varn::RecordedEvents> events = std::make_shared<varn::RecordedEvents>();
    std::vector<std::chrono::milliseconds> flushLimits;
    int made = 0;
};

class SentryWrapperTest : public LoggerFixture {
protected:
    SentryWrapperTest() { varn::setTransportFactory(transports.factory()); }
    // The client goes before `transports`, whose transport it holds.
    ~SentryWrapperTest() override {
        QStringList ignored;
        SentryWrapper::instance().stopErrorTracking(ignored);
    }

    bool start(QStringList& errors, const QString& dsn = kDsn, const QString& hardwareId = "") {
        return SentryWrapper::instance().startErrorTracking(errors, dsn, "test", hardwareId, "VarnApp-Mac", "VarnApp-Mac@1.0");
    }
    std::vector<varn::Event> sent() const { return transports.events->all(); }

    CountingTransports transports;
};

TEST_F(SentryWrapperTest, NothingIsSentBeforeTheStart) {
    EXPECT_FALSE(SentryWrapper::instance().createMsgEvent("early", "info"));
    EXPECT_FALSE(SentryWrapper::instance().captureException(std::runtime_error("x"), StackTrace()));
    EXPECT_TRUE(sent().empty());
    QStringList errors;
    EXPECT_TRUE(SentryWrapper::instance().stopErrorTracking(errors));
}

TEST_F(SentryWrapperTest, ASecondStartChangesNothing) {
    QStringList errors;
    ASSERT_TRUE(start(errors));
    EXPECT_TRUE(start(errors, "https://other@reports.test/2"));
    EXPECT_EQ(transports.made, 1);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(SentryWrapperTest, StartRefusals) {
    struct Case {
        const char* name;
        QString dsn;
        QString error;
    };
    const Case cases[] = {
        {"empty", "", "ERROR: DSN is empty"},
        {"plain http", "http://pub@reports.test/1", "ERROR: sentry_init Failed: FormatError: the DSN must use https"},
        {"not an address", "reports", "ERROR: sentry_init Failed: FormatError: the DSN is not an address"},
    };
    for (const Case& c : cases) {
        QStringList errors;
        EXPECT_FALSE(start(errors, c.dsn)) << c.name;
        EXPECT_EQ(errors, QStringList{c.error}) << c.name;
        EXPECT_FALSE(SentryWrapper::instance().isRunning()) << c.name;
    }
    EXPECT_EQ(transports.made, 0);
}

TEST_F(SentryWrapperTest, MessageEventsCarryScopeTagsDetailsAndFingerprint) {
    QStringList errors;
    SentryWrapper::instance().setPackageId("42");
    ASSERT_TRUE(start(errors, kDsn, "HW-9"));

    ASSERT_TRUE(SentryWrapper::instance().createMsgEvent("plain", "warning", "auth", {{"component", "auth"}}, {}));
    ASSERT_TRUE(SentryWrapper::instance().createMsgEvent(
        "key 12_abcdefghijklmnopqrstu rejected", "error", "login", {{"component", "token=abc123"}},
        {{"body", "password=hunter2"}, {"status", "401"}}, QStringList{"login", "refused"}));

    const auto events = sent();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, varn::Level::Warning);
    EXPECT_EQ(events[0].message, "plain");
    EXPECT_EQ(events[0].tags.at("logger"), "auth");
    EXPECT_EQ(events[0].tags.at("component"), "auth");
    EXPECT_EQ(events[0].tags.at("product"), "VarnApp-Mac");
    EXPECT_EQ(events[0].tags.at("platform"), "macos");
    EXPECT_EQ(events[0].tags.at("hw_id"), "HW-9");
    EXPECT_EQ(events[0].tags.at("package_id"), "42");
    EXPECT_TRUE(events[0].tags.count("os_version"));
    EXPECT_EQ(events[0].user, (std::map<std::string, std::string>{{"hw_id", "HW-9"}}));
    EXPECT_TRUE(events[0].details.empty());
    EXPECT_EQ(events[0].fingerprint, std::vector<std::string>{"plain"});
    EXPECT_EQ(events[0].release, "VarnApp-Mac@1.0");
    EXPECT_EQ(events[0].environment, "test");

    // Everything sent is masked: message, tags, details.
    EXPECT_EQ(events[1].message, "key <hidden> rejected");
    EXPECT_EQ(events[1].tags.at("component"), "token=<hidden>");
    EXPECT_EQ(events[1].details, (std::map<std::string, std::string>{{"body", "password=<hidden>"}, {"status", "401"}}));
    EXPECT_EQ(events[1].fingerprint, (std::vector<std::string>{"login", "refused"}));
}

TEST_F(SentryWrapperTest, ExceptionEventsCarryTypeTextAndStack) {
    QStringList errors;
    ASSERT_TRUE(start(errors));
    const AppError error(AppErrorKind::HttpProtocol, "bad reply, token=abc");
    ASSERT_TRUE(SentryWrapper::instance().captureException(error, StackTrace::fromText("#0 f /Users/alice/x\n#1 main")));
    const auto events = sent();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].exception);
    EXPECT_EQ(events[0].exception->type, "HttpError");
    EXPECT_EQ(events[0].exception->value, "HttpError: bad reply, token=<hidden>");
    EXPECT_EQ(events[0].exception->stack, (std::vector<std::string>{"#0 f /Users/<user>/x", "#1 main"}));
    EXPECT_EQ(events[0].tags.at("logger"), "endpoint-exception");
    EXPECT_EQ(events[0].fingerprint, std::vector<std::string>{"HttpError: bad reply, token=<hidden>"});
}

TEST_F(SentryWrapperTest, StoppingFlushesForAtMostTwoSecondsThenCloses) {
    QStringList errors;
    ASSERT_TRUE(start(errors));
    ASSERT_TRUE(SentryWrapper::instance().stopErrorTracking(errors));
    EXPECT_EQ(transports.flushLimits, std::vector<std::chrono::milliseconds>{2000ms});
    EXPECT_FALSE(SentryWrapper::instance().isRunning());
    EXPECT_FALSE(SentryWrapper::instance().createMsgEvent("after", "info"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(SentryWrapperTest, APackageIdSetWhileRunningTagsLaterEvents) {
    QStringList errors;
    SentryWrapper::instance().setPackageId("");
    ASSERT_TRUE(start(errors));
    SentryWrapper::instance().createMsgEvent("before", "info");
    SentryWrapper::instance().setPackageId("77");
    SentryWrapper::instance().createMsgEvent("after", "info");
    const auto events = sent();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].tags.count("package_id"));
    EXPECT_EQ(events[1].tags.at("package_id"), "77");
}

TEST_F(SentryWrapperTest, InitSentryWithoutDsnLogsWhyAndSendsNoStartEvent) {
    writeSettings();
    AppLogger& log = readyLogger();
    _initSentry(log);
    EXPECT_TRUE(fileLines().last().endsWith("ERROR: ERROR: DSN is empty")) << fileLines().last();
    EXPECT_TRUE(sent().empty());
}

TEST_F(SentryWrapperTest, InitSentrySendsTheStartEventThenTagsThePackage) {
    root.writeConfig(R"({"sentry": {"dsn": "https://pub@reports.test/1"},
                         "logger": {"enabled": false, "path": {"macos_logger_path": ""}}})");
    AppTestRoot::writeFile(ConfigManager::getAKFilePath(), "42_x\n");
    SentryWrapper::instance().setPackageId("");
    AppLogger& log = readyLogger();
    _initSentry(log);
    auto events = sent();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "VARN started VarnApp-Mac@Invalid:null");
    EXPECT_EQ(events[0].level, varn::Level::Info);
    EXPECT_EQ(events[0].release, "VarnApp-Mac@Invalid");
    EXPECT_EQ(events[0].environment, "prod");

    QDeadlineTimer deadline(10000);
    while (SentryWrapper::instance().packageId().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(SentryWrapper::instance().packageId(), "42");
    SentryWrapper::instance().createMsgEvent("later", "info");
    EXPECT_EQ(sent().back().tags.at("package_id"), "42");
    for (const auto& event : sent()) EXPECT_EQ(event.message.find("42_x"), std::string::npos);
}

TEST_F(SentryWrapperTest, OneEventOverVerifiedHttpsToTheBackend) {
    zeph::testing::BackendStandIn backend;
    backend.on("POST", "/api/1/store", zeph::testing::Reply::json(200, "{}"));
    varn::setTransportFactory([&backend](const varn::Dsn& dsn, const varn::Diagnostics& diagnostics) {
        varn::HttpTransportSettings settings;
        settings.url = dsn.url();
        settings.publicKey = dsn.publicKey;
        settings.extraRootPem = backend.rootCaPem();
        settings.resolve = {backend.curlResolveEntry()};
        return varn::makeHttpTransport(std::move(settings), diagnostics);
    });
    const QString dsn = "https://pub-key@backend.test:" + QString::number(backend.port()) + "/api/1/store";
    QStringList errors;
    ASSERT_TRUE(start(errors, dsn, "HW-1")) << errors.join("; ");
    ASSERT_TRUE(SentryWrapper::instance().createMsgEvent("enrolment 12_abcdefghijklmnopqrstu failed", "error", "login",
                                                         {{"component", "auth"}}, {{"status", "403"}}));
    ASSERT_TRUE(SentryWrapper::instance().stopErrorTracking(errors));

    const auto request = backend.waitForRequest("POST", "/api/1/store", 1, 10s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("X-Varn-Key"), "pub-key");
    const auto body = nlohmann::json::parse(request->body);
    EXPECT_EQ(body["message"]["formatted"], "enrolment <hidden> failed");
    EXPECT_EQ(body["level"], "error");
    EXPECT_EQ(body["tags"]["logger"], "login");
    EXPECT_EQ(body["tags"]["component"], "auth");
    EXPECT_EQ(body["tags"]["hw_id"], "HW-1");
    EXPECT_EQ(body["fingerprint"], nlohmann::json::array({"enrolment <hidden> failed"}));
    EXPECT_EQ(body["contexts"]["details"], (nlohmann::json{{"status", "403"}}));
    EXPECT_EQ(body["user"], (nlohmann::json{{"hw_id", "HW-1"}}));
    EXPECT_EQ(request->body.find("abcdefghijklmnopqrstu"), std::string::npos);
}

TEST_F(SentryWrapperTest, AnUntrustedServerGetsNothing) {
    zeph::testing::BackendOptions options;
    options.serverCert = zeph::testing::TestPki::shared().foreignServerCert();
    zeph::testing::BackendStandIn backend(options);
    backend.on("POST", "/api/1/store", zeph::testing::Reply::json(200, "{}"));
    varn::setTransportFactory([&backend](const varn::Dsn& dsn, const varn::Diagnostics& diagnostics) {
        varn::HttpTransportSettings settings;
        settings.url = dsn.url();
        settings.extraRootPem = zeph::testing::TestPki::shared().serverRoot().certPem();
        settings.resolve = {backend.curlResolveEntry()};
        return varn::makeHttpTransport(std::move(settings), diagnostics);
    });
    QStringList errors;
    ASSERT_TRUE(start(errors, "https://k@backend.test:" + QString::number(backend.port()) + "/api/1/store"));
    SentryWrapper::instance().createMsgEvent("to a stranger", "error");
    ASSERT_TRUE(SentryWrapper::instance().stopErrorTracking(errors));
    EXPECT_EQ(backend.countTo("POST", "/api/1/store"), 0u);
}

}  // namespace
