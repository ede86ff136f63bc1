// The daemon link of the native host against a scripted daemon end on a real Unix socket.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

#include "FakeDaemonLink.h"
#include "app/host/xpc_bridge.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "platform/xpc/XpcFrame.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class XpcBridgeTest : public ::testing::Test {
protected:
    std::shared_ptr<XpcBridge> makeBridge(uid_t daemonUid = ::geteuid(), std::chrono::milliseconds limit = 30s,
                                          std::chrono::milliseconds goneAfter = 300ms) {
        XpcBridge::Options options;
        options.socketPath = socketPath();
        options.daemonUid = daemonUid;
        options.log = [this](const QString& line) { logLines.push_back(line); };
        options.requestLimit = limit;
        options.firstRetry = 20ms;
        options.longestRetry = 100ms;
        options.goneAfter = goneAfter;
        auto bridge = std::make_shared<XpcBridge>(options);
        bridge->registerWith(channels);
        return bridge;
    }

    // The bridge is linked and the daemon end has accepted it (its `count`th client).
    static bool linkUp(const XpcBridge& bridge, const FakeDaemonLink& daemon, int count = 1) {
        return waitUntil([&] { return bridge.linked(); }) && daemon.waitForConnections(count, 10s);
    }

    QString socketPath() const { return dir.path() + QStringLiteral("/xpc.sock"); }

    // Listens on the bridge's event channel, collecting each push map.
    void listen(XpcBridge& bridge) {
        bridge.onListen({}, EventSink{[this](const QVariant& event) { pushes.push_back(event.toMap()); }, {}, {}});
    }

    std::vector<QString> commands() const {
        std::vector<QString> words;
        for (const QVariantMap& push : pushes) words.push_back(push.value(QStringLiteral("command")).toString());
        return words;
    }

    int countOf(const QString& command) const {
        int count = 0;
        for (const QString& word : commands()) count += word == command ? 1 : 0;
        return count;
    }

    std::optional<MethodReply> call(XpcBridge& bridge, const QString& method, const QVariant& args = {}) {
        std::optional<MethodReply> answer;
        bridge.invoke(method, args, [&answer](MethodReply reply) { answer = std::move(reply); });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer;
    }

    QTemporaryDir dir;
    HostChannels channels;
    std::vector<QString> logLines;
    std::vector<QVariantMap> pushes;
};

const QString kSubscribed = QStringLiteral("__xpc_subscribed__");
const QString kUnavailable = QStringLiteral("backend_unavailable");

struct RequestRow {
    const char* method;
    QVariantMap args;
    const char* selector;
    json sentArgs;
    json reply;
    QVariant expected;
};

TEST_F(XpcBridgeTest, EachRequestGoesOutWithItsSelectorAndItsReplyComesBackAsTheAppsValue) {
    const std::vector<RequestRow> rows = {
        {"setUninstallFlag", {{"flag", true}}, "setUninstallFlag:reply:", json::array({true}), json::array({true}), true},
        {"setAccessToken",
         {{"token", "t0k"}, {"cookie", "c=1"}, {"username", "ann"}},
         "setAccessTokenWithToken:cookie:username:reply:",
         json::array({"t0k", "c=1", "ann"}),
         json::array({false}),
         false},
        {"getHardwareInfo", {}, "getHardwareInfoWithReply:", json::array(), json::array({"HW-1", "aa:bb"}),
         QVariantMap{{"hw_id", "HW-1"}, {"mac", "aa:bb"}}},
        {"flushDns", {}, "flushDNSWithReply:", json::array(), json::array({true}), true},
        {"reportIncident",
         {{"policy", "P"}, {"destination", "D"}},
         "reportIncidentWithPolicy:destination:reply:",
         json::array({"P", "D"}),
         json::array({true}),
         true},
        {"installCA", {}, "installCAWithReply:", json::array(), json::array({true, "installed"}), true},
        {"flushDns", {}, "flushDNSWithReply:", json::array(), nullptr, QVariant()},  // nothing answered
    };
    FakeDaemonLink daemon(socketPath().toStdString());
    auto bridge = makeBridge();
    bridge->start();
    ASSERT_TRUE(linkUp(*bridge, daemon));

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RequestRow& row = rows[i];
        SCOPED_TRACE(row.method);
        daemon.answer(row.selector, row.reply);
        const std::optional<MethodReply> reply = call(*bridge, QLatin1String(row.method), row.args);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, MethodReply::Kind::Value);
        EXPECT_EQ(reply->value, row.expected);
        const std::vector<json> sent = daemon.requests();
        ASSERT_EQ(sent.size(), i + 1);
        EXPECT_EQ(sent.back()["method"], row.selector);
        EXPECT_EQ(sent.back()["args"], row.sentArgs);
    }
}

TEST_F(XpcBridgeTest, AnErrorOrAWronglyShapedReplyIsAPlatformErrorAndAnUnknownMethodHasNoNativeSide) {
    FakeDaemonLink daemon(socketPath().toStdString());
    daemon.fail("flushDNSWithReply:", "handlers unavailable");
    daemon.answer("getHardwareInfoWithReply:", json::array({"only-one"}));
    daemon.answer("installCAWithReply:", json::array({"yes", 1}));
    auto bridge = makeBridge();
    bridge->start();
    ASSERT_TRUE(linkUp(*bridge, daemon));

    const auto failed = call(*bridge, QStringLiteral("flushDns"));
    EXPECT_EQ(failed->kind, MethodReply::Kind::PlatformError);
    EXPECT_EQ(failed->errorMessage, QStringLiteral("handlers unavailable"));
    EXPECT_EQ(call(*bridge, QStringLiteral("getHardwareInfo"))->kind, MethodReply::Kind::PlatformError);
    EXPECT_EQ(call(*bridge, QStringLiteral("installCA"))->kind, MethodReply::Kind::PlatformError);
    EXPECT_EQ(call(*bridge, QStringLiteral("ping"))->kind, MethodReply::Kind::NotImplemented);
}

TEST_F(XpcBridgeTest, ARequestWithoutAnAnswerFailsAtItsLimit) {
    FakeDaemonLink daemon(socketPath().toStdString());
    daemon.stayQuiet("flushDNSWithReply:");
    auto bridge = makeBridge(::geteuid(), 200ms);
    bridge->start();
    ASSERT_TRUE(linkUp(*bridge, daemon));
    const auto reply = call(*bridge, QStringLiteral("flushDns"));
    EXPECT_EQ(reply->kind, MethodReply::Kind::PlatformError);
    EXPECT_EQ(reply->errorCode, QStringLiteral("TIMEOUT"));
    EXPECT_TRUE(bridge->linked());
}

TEST_F(XpcBridgeTest, WithoutALinkARequestFailsAtOnce) {
    auto bridge = makeBridge();
    bridge->start();
    EXPECT_EQ(call(*bridge, QStringLiteral("flushDns"))->kind, MethodReply::Kind::PlatformError);
}

struct PushRow {
    json event;
    QVariantMap expected;
};

TEST_F(XpcBridgeTest, EachSelectorBecomesItsCommandWithTheFlagItCarriesOrItsDefault) {
    const auto map = [](const char* command, const char* message, bool popup) {
        return QVariantMap{{"command", command}, {"message", message}, {"os", "macos"}, {"side_popup_show", popup}};
    };
    const std::vector<PushRow> rows = {
        {{{"selector", "notifyUser:sidePopup:"}, {"args", {"hello", true}}}, map("notify_to_user", "hello", true)},
        {{{"selector", "notifyUser:sidePopup:"}, {"args", {"quiet", false}}}, map("notify_to_user", "quiet", false)},
        {{{"selector", "stopApp:"}, {"args", {"bye"}}}, map("stop_the_app", "bye", true)},
        {{{"selector", "reLogin:"}, {"args", {"again"}}}, map("re_login", "again", false)},
        {{{"selector", "itsmFeature:"}, {"args", {"1"}}}, map("itsm_feature", "1", false)},
        {{{"selector", "updateAppJson:"}, {"args", {"{}"}}}, map("update_app_json", "{}", false)},
        {{{"selector", "ztnaFeature:sidePopup:"}, {"args", {"0", true}}}, map("ztna_feature", "0", true)},
    };
    FakeDaemonLink daemon(socketPath().toStdString());
    auto bridge = makeBridge();
    listen(*bridge);
    bridge->start();
    ASSERT_TRUE(linkUp(*bridge, daemon));
    ASSERT_TRUE(waitUntil([&] { return !pushes.empty(); }));
    EXPECT_EQ(commands(), std::vector<QString>{kSubscribed});

    for (const PushRow& row : rows) daemon.push(row.event);
    ASSERT_TRUE(waitUntil([&] { return pushes.size() == rows.size() + 1; }));
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(pushes[i + 1], rows[i].expected) << i;
}

TEST_F(XpcBridgeTest, PushesWithAnUnknownSelectorOrWrongArgumentsAreDroppedAndTheNextOneArrives) {
    FakeDaemonLink daemon(socketPath().toStdString());
    auto bridge = makeBridge();
    listen(*bridge);
    bridge->start();
    ASSERT_TRUE(linkUp(*bridge, daemon));
    ASSERT_TRUE(waitUntil([&] { return !pushes.empty(); }));

    daemon.push({{"selector", "launchMissiles:"}, {"args", {"x"}}});
    daemon.push({{"selector", "notifyUser:sidePopup:"}, {"args", {"text", "true"}}});
    daemon.push({{"selector", "stopApp:"}, {"args", {42}}});
    daemon.push({{"selector", "reLogin:"}, {"args", "not a list"}});
    daemon.push({{"args", {"no selector"}}});
    daemon.push({{"selector", "reLogin:"}, {"args", {"good"}}});
    ASSERT_TRUE(waitUntil([&] { return pushes.size() == 2; }));
    EXPECT_EQ(pushes[1].value("message"), QVariant("good"));
    EXPECT_TRUE(bridge->linked());
}

TEST_F(XpcBridgeTest, PushesWithoutAListenerAreHeldUpToALimitAndFollowTheConfirmation) {
    FakeDaemonLink daemon(socketPath().toStdString());
    auto bridge = makeBridge();
    bridge->start();
    ASSERT_TRUE(linkUp(*bridge, daemon));
    const int sent = static_cast<int>(XpcBridge::kMaxHeldPushes) + 3;
    for (int i = 0; i < sent; ++i) daemon.push({{"selector", "reLogin:"}, {"args", {std::to_string(i)}}});
    // The last push's reply shows that every push before it was read.
    daemon.answer("flushDNSWithReply:", json::array({true}));
    call(*bridge, QStringLiteral("flushDns"));

    listen(*bridge);
    ASSERT_EQ(pushes.size(), XpcBridge::kMaxHeldPushes + 1);
    EXPECT_EQ(pushes[0].value("command"), QVariant(kSubscribed));
    EXPECT_EQ(pushes[1].value("message"), QVariant("3"));  // the oldest three gave way
    EXPECT_EQ(pushes.back().value("message"), QVariant(QString::number(sent - 1)));
}

TEST_F(XpcBridgeTest, AListenerOfAnotherUserIsRefused) {
    FakeDaemonLink daemon(socketPath().toStdString());
    auto bridge = makeBridge(::geteuid() + 1);
    listen(*bridge);
    bridge->start();
    ASSERT_TRUE(daemon.waitForConnections(1, 10s));
    turnLoopFor(200ms);
    EXPECT_FALSE(bridge->linked());
    EXPECT_TRUE(pushes.empty());
    EXPECT_EQ(call(*bridge, QStringLiteral("flushDns"))->kind, MethodReply::Kind::PlatformError);
    EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(XpcBridgeTest, ADaemonThatDoesNotAdmitTheAppLeavesItUnlinkedAndUnannounced) {
    FakeDaemonLink daemon(socketPath().toStdString());
    daemon.refuseClients(true);
    auto bridge = makeBridge();
    listen(*bridge);
    bridge->start();
    ASSERT_TRUE(waitUntil([&] { return daemon.connections() >= 3; }));  // refused, and tried again
    turnLoopFor(100ms);
    EXPECT_FALSE(bridge->linked());
    EXPECT_TRUE(pushes.empty());

    daemon.refuseClients(false);
    ASSERT_TRUE(waitUntil([&] { return countOf(kSubscribed) == 1; }));
    EXPECT_EQ(countOf(kUnavailable), 0);
}

TEST_F(XpcBridgeTest, ALinkThatEndsIsAnnouncedOnceFailsOpenCallsAndComesBackConfirmed) {
    FakeDaemonLink daemon(socketPath().toStdString());
    daemon.stayQuiet("flushDNSWithReply:");
    auto bridge = makeBridge();
    listen(*bridge);
    bridge->start();
    ASSERT_TRUE(linkUp(*bridge, daemon));

    std::optional<MethodReply> open;
    bridge->invoke(QStringLiteral("flushDns"), {}, [&](MethodReply reply) { open = std::move(reply); });
    ASSERT_TRUE(waitUntil([&] { return daemon.requests().size() == 1; }));
    daemon.stopListening();
    ASSERT_TRUE(waitUntil([&] { return !bridge->linked(); }));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->kind, MethodReply::Kind::PlatformError);
    // Gone for the wait: announced once, however many attempts fail afterwards.
    ASSERT_TRUE(waitUntil([&] { return countOf(kUnavailable) == 1; }));
    turnLoopFor(300ms);
    EXPECT_EQ(commands(), (std::vector<QString>{kSubscribed, kUnavailable}));

    daemon.listen();
    ASSERT_TRUE(waitUntil([&] { return countOf(kSubscribed) == 2; }));
    EXPECT_TRUE(bridge->linked());
    EXPECT_EQ(countOf(kUnavailable), 1);
}

TEST_F(XpcBridgeTest, AnAppStartedBeforeTheDaemonHearsNoUnavailableAndLinksWhenItComes) {
    auto bridge = makeBridge();
    listen(*bridge);
    bridge->start();
    turnLoopFor(200ms);
    EXPECT_TRUE(pushes.empty());
    FakeDaemonLink daemon(socketPath().toStdString());
    ASSERT_TRUE(waitUntil([&] { return countOf(kSubscribed) == 1; }));
    EXPECT_EQ(countOf(kUnavailable), 0);
}

// No frame ends the link: one the bridge cannot read is dropped with one log line, and a lone
// surrogate escape reads as U+FFFD; the notice after it arrives on the same link.
TEST_F(XpcBridgeTest, NoFrameEndsTheLinkAndALoneSurrogateReadsAsAReplacementCharacter) {
    const std::string oversized = FakeDaemonLink::framed(std::string(5 * 1024 * 1024, 'x'));
    const std::string push = R"({"event":{"selector":"notifyUser:sidePopup:","args":["TEXT",true]}})";
    const auto pushOf = [&push](const std::string& text) {
        std::string body = push;
        return FakeDaemonLink::framed(body.replace(body.find("TEXT"), 4, text));
    };
    const struct {
        const char* name;
        std::string bad;
        QString arrives;   // the text of the bad frame's own notice, when it is read
        bool logged;       // one "dropped" line
    } rows[] = {
        {"over the size limit", oversized, {}, true},
        {"not JSON", FakeDaemonLink::framed("{\"a\":"), {}, true},
        {"not an object", FakeDaemonLink::framed("[1]"), {}, true},
        {"invalid UTF-8", pushOf("bad \xff byte"), {}, true},
        {"a lone high surrogate", pushOf(R"(lone \ud800 high)"), QStringLiteral("lone \uFFFD high"), false},
        {"a lone low surrogate", pushOf(R"(\udc00)"), QStringLiteral("\uFFFD"), false},
        {"a pair stays a pair", pushOf(R"(\ud83d\ude00 \\ud800)"), QStringLiteral("\U0001F600 \\ud800"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pushes.clear();
        logLines.clear();
        FakeDaemonLink daemon(socketPath().toStdString());
        auto bridge = makeBridge(::geteuid(), 30s, 2s);
        listen(*bridge);
        bridge->start();
        ASSERT_TRUE(linkUp(*bridge, daemon));
        ASSERT_TRUE(waitUntil([&] { return countOf(kSubscribed) == 1; }));
        daemon.sendRaw(row.bad);
        daemon.push({{"selector", "reLogin:"}, {"args", {"next"}}});
        ASSERT_TRUE(waitUntil([&] { return countOf(QStringLiteral("re_login")) == 1; }));
        EXPECT_EQ(daemon.connections(), 1);
        EXPECT_TRUE(bridge->linked());
        int dropped = 0;
        for (const QString& line : logLines) {
            EXPECT_FALSE(line.contains(QStringLiteral("ended"))) << line;
            dropped += line.contains(QStringLiteral("dropped")) ? 1 : 0;
        }
        EXPECT_EQ(dropped, row.logged ? 1 : 0);
        const bool read = countOf(QStringLiteral("notify_to_user")) == 1;
        EXPECT_EQ(read, !row.arrives.isEmpty());
        if (read) {
            EXPECT_EQ(pushes[1].value("message"), QVariant(row.arrives));
        }
        daemon.answer("flushDNSWithReply:", json::array({true}));
        EXPECT_EQ(call(*bridge, QStringLiteral("flushDns"))->value, QVariant(true));
    }
}

}  // namespace
