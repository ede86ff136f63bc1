// The dispatch of the daemon's pushes, the subscription's confirmation and the daemon-asked close,
// with a scripted notification stream and recording actions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>
#include <vector>

#include "app/config/itsm_config.h"
#include "app/controller/controller_registry.h"
#include "app/controller/daemon_push_actions.h"
#include "app/controller/message_controller.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/permissions/permissions_controller.h"
#include "app/service/xpc_diag.h"
#include "app/config/config_manager.h"
#include "app/shell/data/app_json_policy.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/shutdown_rig.h"
#include "app/tests/fakes/wait_until.h"

using namespace std::chrono_literals;

namespace {

class ScriptedNotifications : public EventStreamHandler {
public:
    void onListen(const QVariant&, EventSink events) override {
        sink = std::move(events);
        ++listens;
    }
    void onCancel() override { ++cancels; }
    void push(const QVariant& event) { sink.success(event); }
    EventSink sink;
    int listens = 0;
    int cancels = 0;
};

class RecordingActions : public DaemonPushActions {
public:
    void freshLogin() override { calls << "freshLogin"; }
    void noteOrgFeature(const QString& word) override { calls << "note " + word; }
    bool secureAccessEnabled() const override { return enabled; }
    void enableSecureAccess() override { calls << "enable"; }
    void disableSecureAccess() override { calls << "disable"; }
    void receivePolicy(const QVariant& document, qsizetype length) override {
        calls << QStringLiteral("receive %1").arg(length);
        received = document;
    }
    bool enabled = false;
    QStringList calls;
    QVariant received;
};

// Records the pop-ups handed to the shell as "<command>: <text>".
class RecordingShell {
public:
    RecordingShell() {
        MessageController::setPopupHandler(
            [this](const std::shared_ptr<const MessageModel>& message) { popups << message->command + ": " + message->message; });
    }
    ~RecordingShell() { MessageController::setPopupHandler({}); }
    QStringList popups;
};

QVariantMap push(const QString& command, const QVariant& message, const QVariant& popup = QVariant()) {
    QVariantMap map{{"command", command}, {"os", "macos"}};
    if (message.isValid()) map.insert("message", message);
    if (popup.isValid()) map.insert("side_popup_show", popup);
    return map;
}

class MessageControllerTest : public LoggerFixture {
protected:
    MessageControllerTest() {
        writeSettings();
        readyLogger();
        channels.setEventHandler(channel_names::kXpcNotifications, notifications);
        setHostChannels(&channels);
        setDaemonPushActions(&actions);
        setXpcDiagSink([this](const QString& line) { printed << line; });
        rig = std::make_unique<ShutdownRig>(*logger);
        controller = std::make_unique<MessageController>(*logger, rig->shutdown, registry);
    }
    ~MessageControllerTest() override {
        controller.reset();
        registry.clear();
        setXpcDiagSink({});
        setDaemonPushActions(nullptr);
        setHostChannels(nullptr);
    }

    QString fdaStatusFile() const { return root.path() + "/Library/Application Support/VarnSecure/fda_status"; }

    HostChannels channels;
    std::shared_ptr<ScriptedNotifications> notifications = std::make_shared<ScriptedNotifications>();
    RecordingActions actions;
    RecordingShell shell;
    ControllerRegistry registry;
    QStringList printed;
    std::unique_ptr<ShutdownRig> rig;
    std::unique_ptr<MessageController> controller;
};

TEST_F(MessageControllerTest, TheConfirmationStopsTheRetriesAndASecondOneDoesNothing) {
    controller->startXpcNotifications();
    clock.advance(1000ms);
    EXPECT_EQ(notifications->listens, 3);  // the first and two retries
    notifications->push(push("__xpc_subscribed__", {}));
    notifications->push(push("__xpc_subscribed__", {}));
    clock.advance(5000ms);
    turnLoopFor(20ms);
    clock.advance(5000ms);

    EXPECT_TRUE(controller->confirmed());
    EXPECT_EQ(notifications->listens, 3);
    EXPECT_TRUE(controller->messages().isEmpty());
    EXPECT_EQ(controller->current().command, "");
    EXPECT_EQ(printed.filter("native onListen CONFIRMED — subscription stable, stopping retries").size(), 1);
    controller->startXpcNotifications();  // confirmed: nothing more
    EXPECT_EQ(notifications->listens, 3);
}

TEST_F(MessageControllerTest, WithoutAConfirmationTwentyRetriesFollowHalfASecondApartThenItKeepsTheLast) {
    controller->startXpcNotifications();
    for (int step = 1; step <= 20; ++step) {
        clock.advance(499ms);
        EXPECT_EQ(notifications->listens, step) << step;
        clock.advance(1ms);
    }
    EXPECT_EQ(notifications->listens, 21);
    clock.advance(500ms);
    turnLoopFor(20ms);
    clock.advance(10s);
    EXPECT_EQ(notifications->listens, 21);
    EXPECT_EQ(notifications->cancels, 20);
    EXPECT_FALSE(controller->retrying());
    EXPECT_EQ(printed.filter("resubscribe attempt 20 (native onListen not confirmed yet)").size(), 1);
    EXPECT_EQ(printed.filter("subscription NOT confirmed after 20 retries; keeping last subscription").size(), 1);
}

TEST_F(MessageControllerTest, APolicyDocumentAtTheLimitIsTakenAndOneCharacterMoreIsNot) {
    const QString atLimit(static_cast<qsizetype>(ItsmConfig::appJsonMaxBytes()), u'x');
    controller->_handleNotification(push("update_app_json", atLimit, false));
    controller->_handleNotification(push("update_app_json", atLimit + u'x', false));
    controller->_handleNotification(push("update_app_json", QVariantMap{{"a", 1}}, false));

    EXPECT_EQ(actions.calls, (QStringList{QStringLiteral("receive %1").arg(atLimit.size()), "receive 7"}));
    EXPECT_EQ(actions.received, QVariant(QVariantMap{{"a", 1}}));  // as received
    EXPECT_EQ(console.filter("WARNING: MessageController: update_app_json ignored: too large").size(), 1);
    EXPECT_EQ(console.filter("update_app_json message (" + AppJsonPolicy::describe(atLimit) + ")").size(), 1);
    EXPECT_TRUE(controller->messages().isEmpty());
    EXPECT_TRUE(shell.popups.isEmpty());
}

TEST_F(MessageControllerTest, ANoticeJoinsTheInboxAndShowsAPopupOnlyWhenAskedWithABool) {
    controller->_handleNotification(push("notify_to_user", "quiet", false));
    controller->_handleNotification(push("notify_to_user", "loud", true));
    controller->_handleNotification(push("notify_to_user", "text flag", "true"));

    ASSERT_EQ(controller->messages().size(), 2);
    EXPECT_EQ(controller->messages()[0]->message, "loud");
    EXPECT_EQ(controller->messages()[1]->message, "quiet");
    EXPECT_EQ(shell.popups, QStringList{"notify_to_user: loud"});
    EXPECT_EQ(controller->current().message, "loud");  // the broken push's model was not built
    EXPECT_EQ(printed.filter("MessageModel.fromJson failed (continuing with command dispatch): ").size(), 1);
}

// With the shell's handler installed, a listed notice's pop-up is the very object at the list's
// head (the shell keys its verdicts by it); another command's pop-up is a new object. "Clear"
// empties the list and tells the listeners.
TEST_F(MessageControllerTest, TheShellsHandlerGetsTheListedObjectAndClearEmptiesTheList) {
    std::vector<std::shared_ptr<const MessageModel>> handed;
    MessageController::setPopupHandler([&handed](const std::shared_ptr<const MessageModel>& message) { handed.push_back(message); });
    int changes = 0;
    controller->addListener([&changes] { ++changes; });
    controller->_handleNotification(push("notify_to_user", "loud", true));
    controller->_handleNotification(push("re_login", "again", true));
    MessageController::setPopupHandler([this](const std::shared_ptr<const MessageModel>& message) {
        shell.popups << message->command + ": " + message->message;
    });

    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].get(), controller->messages().front().get());
    EXPECT_EQ(handed[1]->command, "re_login");
    EXPECT_TRUE(shell.popups.isEmpty());
    const int before = changes;
    controller->clearMessages();
    EXPECT_TRUE(controller->messages().isEmpty());
    EXPECT_EQ(changes, before + 1);
}

// The inbox keeps the newest notices only (500 unless set, and no more text together than the
// text limit); a push is printed as its command and size, never its text.
TEST_F(MessageControllerTest, TheInboxKeepsTheNewestNoticesAndPushesArePrintedWithoutTheirText) {
    struct Row {
        const char* setting;
        int filler;  // units of each notice after its number
        int kept;
    };
    for (const Row& row : {Row{"", 200, 500}, Row{R"("notice_list_limit": 3, )", 200, 3},
                           Row{R"("notice_list_text_limit": 65536, )", 20000, 3}}) {
        SCOPED_TRACE(row.setting);
        root.writeConfig(QStringLiteral(R"({%1"logger": {"enabled": true, "path": {"macos_logger_path": "%2"}}})")
                             .arg(QLatin1String(row.setting), logPath())
                             .toUtf8());
        ConfigManager::loadConfig();
        printed.clear();
        controller = std::make_unique<MessageController>(*logger, rig->shutdown, registry);
        const int pushes = row.kept + 7;
        for (int i = 0; i < pushes; ++i) {
            controller->_handleNotification(push("notify_to_user", QStringLiteral("notice-%1 ").arg(i) + QString(row.filler, u'x'), false));
        }
        ASSERT_EQ(controller->messages().size(), row.kept);
        EXPECT_TRUE(controller->messages().front()->message.startsWith(QStringLiteral("notice-%1 ").arg(pushes - 1)));
        EXPECT_TRUE(controller->messages().back()->message.startsWith(QStringLiteral("notice-%1 ").arg(pushes - row.kept)));
        const QStringList received = printed.filter("XPC notification received @ ");
        ASSERT_EQ(received.size(), pushes);
        if (row.filler == 200) {
            EXPECT_TRUE(received.front().endsWith(R"(: command "notify_to_user", 287 bytes)")) << received.front().toStdString();
        }
        for (const QString& line : printed) EXPECT_FALSE(line.contains("notice-")) << line.toStdString();
    }
}

struct ZtnaRow {
    const char* word;
    bool enabled;
    QStringList calls;
    const char* line;
};

TEST_F(MessageControllerTest, SecureAccessFollowsTheTrimmedWordOne) {
    const std::vector<ZtnaRow> rows = {
        {" 1 ", false, {"note  1 ", "enable"}, "ztna_feature message -  1  -> enable"},
        {"1", true, {"note 1"}, "ztna_feature skip enable (already enabled)"},
        {"on", true, {"note on", "disable"}, "ztna_feature message - on -> disable"},
        {"0", false, {"note 0"}, "ztna_feature skip disable (already disabled)"},
    };
    for (const ZtnaRow& row : rows) {
        SCOPED_TRACE(row.word);
        actions.calls.clear();
        console.clear();
        actions.enabled = row.enabled;
        controller->_handleNotification(push("ztna_feature", row.word, true));
        EXPECT_EQ(actions.calls, row.calls);
        EXPECT_EQ(console.filter(row.line).size(), 1) << console.join("\n");
    }
}

TEST_F(MessageControllerTest, EachCommandStartsItsAction) {
    controller->_handleNotification(push("re_login", "again", false));
    EXPECT_EQ(actions.calls, QStringList{"freshLogin"});
    EXPECT_EQ(printed.filter("re_login received (XPC) -> calling freshLogin()").size(), 1);

    controller->_handleNotification(push("itsm_feature", "1", false));
    EXPECT_EQ(ItsmSwitch::instance().serviceOn(), std::optional<bool>(true));
    controller->_handleNotification(push("itsm_feature", "maybe", false));
    EXPECT_EQ(console.filter("ERROR: MessageController: itsm_feature failed: ").size(), 1);

    controller->_handleNotification(push("something_new", "x", false));
    EXPECT_EQ(controller->current().command, "something_new");
    EXPECT_EQ(rig->exits, 0);

    controller->_handleNotification(push("stop_the_app", "bye", true));
    EXPECT_EQ(shell.popups, QStringList{"stop_the_app: bye"});
    EXPECT_TRUE(controller->closing());
    EXPECT_EQ(rig->exits, 1);
    EXPECT_EQ(printed.filter("closing frontend: backend requested stop_the_app").size(), 1);
    EXPECT_EQ(console.filter("Cleanup: finished (backend requested stop_the_app)").size(), 1);
}

struct UnavailableRow {
    const char* name;
    std::optional<QByteArray> fda;  // the status file's text; nothing when it is missing
    bool asFolder;
    bool closes;
    const char* line;
};

TEST_F(MessageControllerTest, TheDaemonGoneClosesTheAppOnlyWhenFullDiskAccessIsGrantedOrUnknown) {
    const std::vector<UnavailableRow> rows = {
        {"granted", QByteArray(" 1\n"), false, true, "backend_unavailable with FDA granted — backend crashed; closing frontend"},
        {"denied", QByteArray("0"), false, false, "backend_unavailable but FDA not granted — permission-down; Setup flow owns this, not closing"},
        {"missing", std::nullopt, false, false, "backend_unavailable but FDA not granted"},
        {"unreadable", std::nullopt, true, true, "backend_unavailable FDA check failed: "},
    };
    for (const UnavailableRow& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(fdaStatusFile());
        QDir(fdaStatusFile()).removeRecursively();
        if (row.fda) AppTestRoot::writeFile(fdaStatusFile(), *row.fda);
        if (row.asFolder) {
            ASSERT_TRUE(QDir().mkpath(fdaStatusFile()));
        }
        printed.clear();
        rig = std::make_unique<ShutdownRig>(*logger);
        controller = std::make_unique<MessageController>(*logger, rig->shutdown, registry);

        controller->_handleNotification(QVariantMap{{"command", "backend_unavailable"}});
        EXPECT_EQ(rig->exits, row.closes ? 1 : 0);
        EXPECT_EQ(printed.filter(row.line).size(), 1) << printed.join("\n");
        EXPECT_TRUE(controller->messages().isEmpty());
    }
}

TEST_F(MessageControllerTest, ABadPushEndsInTheGuardAndTheNextOneIsHandled) {
    controller->_handleNotification(QVariantMap{{"command", 5}});
    controller->_handleNotification(QVariantMap{{"command", "notify_to_user"}, {"message", QVariantList{1}}});
    controller->_handleNotification(push("notify_to_user", "fine", false));
    EXPECT_EQ(printed.filter("XPC-DIAG [MessageController] notification handling error: ").size(), 2) << printed.join("\n");
    ASSERT_EQ(controller->messages().size(), 1);
    EXPECT_EQ(controller->messages()[0]->message, "fine");
}

TEST_F(MessageControllerTest, TheCloseRunsOnceStopsThePermissionPollingAndIsCutOffAfterFiveSeconds) {
    auto& permissions = registry.put(std::make_unique<PermissionsController>());
    rig->hanging = {"AuthManager"};
    controller->_closeFrontend("backend unavailable (crash)");
    controller->_closeFrontend("backend requested stop_the_app");
    EXPECT_TRUE(permissions.pollingStopped());
    EXPECT_EQ(rig->exits, 0);
    clock.advance(4999ms);
    EXPECT_EQ(rig->exits, 0);
    clock.advance(1ms);
    EXPECT_EQ(rig->exits, 1);
    EXPECT_EQ(rig->lastStatus, 0);
    EXPECT_EQ(printed.filter("closing frontend: ").size(), 1);
    EXPECT_EQ(printed.filter("appCleanup during close failed/timed out: ").size(), 1);
    clock.advance(10s);
    EXPECT_EQ(rig->exits, 1);
}

TEST_F(MessageControllerTest, TheCloseRacingASignalEndsInOneExit) {
    rig->shutdown.registerExitSignals();
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    controller->_closeFrontend("backend requested stop_the_app");
    ASSERT_TRUE(waitUntil([&] { return console.filter("Received SIGTERM").size() == 1; }));
    EXPECT_EQ(rig->exits, 1);
    EXPECT_EQ(console.filter("Cleanup: starting").size(), 1);
}

TEST_F(MessageControllerTest, ItsInitHookSubscribesAndCopiesTheIconIntoTheDocumentsFolder) {
    registry.put(std::make_unique<MessageController>(*logger, rig->shutdown, registry), true);
    const QString copy = root.home() + "/Documents/icon.png";
    EXPECT_EQ(printed.filter("Error copying asset: ").size(), 1);
    EXPECT_EQ(registry.find<MessageController>()->iconPath(), "null");
    EXPECT_FALSE(registry.remove<MessageController>());  // permanent

    AppTestRoot::writeFile(root.path() + "/Applications/VarnSecure.app/Contents/Resources/assets/icon/icon.png", "PNG");
    registry.clear();
    registry.put(std::make_unique<MessageController>(*logger, rig->shutdown, registry), true);
    EXPECT_EQ(registry.find<MessageController>()->iconPath(), copy);
    EXPECT_EQ(AppTestRoot::readFile(copy), "PNG");
    EXPECT_EQ(printed.filter("Image path is " + copy).size(), 1);
    EXPECT_GE(notifications->listens, 2);
}

}  // namespace
