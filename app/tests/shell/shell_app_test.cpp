// The shell coordinator on virtual time, against a fake host, window port, tray and toast channel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <memory>
#include <stdexcept>

#include "app/config/itsm_config.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/shell/app/shell_app.h"
#include "app/shell/surfaces/surfaces_plugin.h"
#include "app/shell/data/support_center.h"
#include "app/shell/surfaces/support/support_view.h"
#include "app/itsm/ui/foundation/text_area.h"
#include "app/shell/app/shell_routes.h"
#include "app/shell/app/shell_sources.h"
#include "app/shell/data/app_json_policy.h"
#include "app/shell/app/shell_async.h"
#include "app/config/itsm_config.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/itsm/window/window_rig.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tools/immediate_shell_window_port.h"
#include "SupportBackend.h"
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>

#include <sys/stat.h>

using namespace std::chrono_literals;
using campaign_samples::rendering;

namespace {

// Empties the protection routes again at the end of a test whose plug-in they hold.
struct ForgetProtectionRoutes {
    ~ForgetProtectionRoutes() {
        for (const ProtectionFeature feature : kProtectionFeatures) ShellRoutes::register_(ShellRoutes::protection(feature), {});
    }
};

class FakeHost final : public ShellHost {
public:
    ShellFacts readFacts() override { return facts; }
    void log(const QString& line, bool) override { lines << line; }
    void copy(const QString& text) override { copied << text; }
    void clearServiceMessages() override { ++cleared; }
    QFuture<bool> openWebsite(const QString& address) override {
        opened << address;
        return readyFuture(true);
    }
    void userConnect() override { ++connects; }
    QString vpnStatus() override { return QStringLiteral("Disconnected"); }
    void setToastActivation(std::function<void(const QString&)> listener) override { clicks = std::move(listener); }
    std::function<void(const QString&)> clicks;

    ShellFacts facts;
    QStringList lines;
    QStringList copied;
    QStringList opened;
    int cleared = 0;
    int connects = 0;
};

class ToastPort final : public ShellToastPort {
public:
    QFuture<bool> show(const ShellToast& toast) override {
        shown << toast.tag.section('-', 0, 0) + QStringLiteral(": ") + toast.body;
        return readyFuture(true);
    }
    QFuture<bool> removeGroup(const QString&) override { return readyFuture(true); }
    QStringList shown;
};

class TrayPort final : public ShellTrayPort {
public:
    QFuture<void> apply(const ShellTrayView& view, RowChosen) override {
        applied.push_back(view);
        if (failNext) {
            failNext = false;
            throw std::runtime_error("tray gone");
        }
        return readyFuture();
    }
    std::vector<ShellTrayView> applied;
    bool failNext = false;
};

std::shared_ptr<const MessageModel> message(const QString& command, const QString& text) {
    return std::make_shared<const MessageModel>(MessageModel{command, text, QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc())});
}

ProtectionSummary secureAccessSummary() {
    ProtectionSummary summary;
    summary.fromPolicy = true;
    summary.secureAccess = true;
    summary.features.push_back(FeaturePolicy{ProtectionFeature::deviceControl, std::nullopt, {}, false});
    return summary;
}

class ShellAppTest : public ::testing::Test {
protected:
    ShellAppTest()
        : signIn([this] { return clock.monotonic().time_since_epoch(); }),
          itsmReach([this] { return clock.monotonic().time_since_epoch(); }) {
        ShellAppParts parts;
        parts.engines = &engines;
        parts.itsmWindow = &itsmWindow;
        parts.host = &host;
        parts.toastPort = &toasts;
        parts.windowPort = &port;
        parts.removal = &removal;
        parts.signIn = &signIn;
        parts.loginSucceeded = [this] { return signedIn; };
        parts.pollCurrent = [this] { ++polls; };
        parts.now = [this] { return QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count()); };
        parts.websiteAddress = QStringLiteral("https://varn.example");
        shell = std::make_unique<ShellApp>(std::move(parts));
        shell->window().nextFrame = [] { return readyFuture(); };
        shell->window().reducedMotion = [] { return true; };
        pump();
    }
    void pump() {
        for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
    }
    void advance(std::chrono::milliseconds span) {
        for (auto passed = 0ms; passed < span; passed += 1000ms) {
            clock.advance(std::min(1000ms, span - passed));
            pump();
        }
    }
    // Two sign-in failures 16 s apart: offline by the rule.
    void goOffline() {
        signIn.noteNetworkFailure();
        clock.advance(16s);
        signIn.noteNetworkFailure();
    }
    void attach(ShellTrayPort* withTray) {
        shell->attach(&listChanged, [this] { return list; }, withTray);
        pump();
    }
    void allowSecureAccess(const std::optional<QString>& word) {
        host.facts.secureAccessSwitch = word;
        shell->setSummarySource([] { return std::optional<ProtectionSummary>(secureAccessSummary()); }, &summaryTag);
        pump();
    }

    ManualTickSource clock;
    Observable<ItsmEngine*> engines{nullptr};
    Observable<WindowModeController*> itsmWindow{nullptr};
    FakeHost host;
    ImmediateShellWindowPort port{ShellWorkArea{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), std::nullopt, {}}};
    ToastPort toasts;
    TrayPort tray;
    DeviceRemoval removal;
    ItsmReachability signIn;
    ItsmReachability itsmReach;
    Broadcast<bool> listChanged;
    QList<std::shared_ptr<const MessageModel>> list;
    bool signedIn = false;
    int polls = 0;
    int summaryTag = 0;
    std::unique_ptr<ShellApp> shell;
};

TEST_F(ShellAppTest, TenChangesInOneTurnRebuildOnce) {
    const int before = shell->rebuilds();
    for (int i = 0; i < 10; ++i) shell->refresh();
    EXPECT_EQ(shell->rebuilds(), before);
    pump();
    EXPECT_EQ(shell->rebuilds(), before + 1);
    ASSERT_TRUE(shell->data().value().has_value());
}

TEST_F(ShellAppTest, ShowMainBeforeAnyRebuildRebuildsAtOnce) {
    ShellAppParts parts;
    parts.engines = &engines;
    parts.itsmWindow = &itsmWindow;
    parts.host = &host;
    parts.toastPort = &toasts;
    parts.windowPort = &port;
    parts.removal = &removal;
    ShellApp fresh(std::move(parts));
    fresh.window().nextFrame = [] { return readyFuture(); };
    EXPECT_FALSE(fresh.data().value().has_value());
    fresh.showMain();
    EXPECT_TRUE(fresh.data().value().has_value());
    EXPECT_EQ(fresh.rebuilds(), 1);
}

TEST_F(ShellAppTest, SecureAccessAllowedButSwitchOffDoesNothing) {
    allowSecureAccess(QStringLiteral("0"));
    EXPECT_TRUE(shell->secureAccessAllowed());
    EXPECT_FALSE(shell->secureAccessOffered());
    shell->openSecureAccess();
    shell->openPage(ShellSurface::access);
    pump();
    EXPECT_FALSE(shell->window().requested().has_value());
    shell->connect();
    EXPECT_EQ(host.connects, 0);
    EXPECT_TRUE(host.lines.contains("Shell: Connect ignored, Secure access is not on for this organisation"));

    allowSecureAccess(QStringLiteral(" 1 "));
    shell->connect();
    EXPECT_EQ(host.connects, 1);
}

TEST_F(ShellAppTest, SummaryDropsThePermissionAndPutsSecureAccessFirstWhenOn) {
    allowSecureAccess(QStringLiteral("1"));
    ASSERT_TRUE(shell->data().value().has_value());
    const ProtectionSummary& summary = shell->data().value()->summary;
    EXPECT_FALSE(summary.secureAccess);
    ASSERT_EQ(summary.features.size(), 2u);
    EXPECT_EQ(summary.features[0].feature, ProtectionFeature::secureAccess);
    EXPECT_EQ(summary.features[1].feature, ProtectionFeature::deviceControl);

    host.facts.secureAccessSwitch = QStringLiteral("0");
    shell->refresh();
    pump();
    ASSERT_EQ(shell->data().value()->summary.features.size(), 1u);
    EXPECT_EQ(shell->data().value()->ztna.phase, ZtnaPhase::off);
}

TEST_F(ShellAppTest, SecureAccessTurningOffMovesItsPagesAway) {
    attach(&tray);
    allowSecureAccess(QStringLiteral("1"));
    shell->openSecureAccess();
    pump();
    ASSERT_EQ(shell->window().viewSurface(), ShellSurface::secureAccess);
    host.facts.secureAccessSwitch = QStringLiteral("0");
    host.vpnFlags.send(true);
    pump();
    EXPECT_EQ(shell->window().viewSurface(), ShellSurface::flyout);

    allowSecureAccess(QStringLiteral("1"));
    shell->openPage(ShellSurface::access);
    pump();
    ASSERT_EQ(shell->window().viewSurface(), ShellSurface::access);
    host.facts.secureAccessSwitch = QStringLiteral("0");
    host.vpnFlags.send(true);
    pump();
    EXPECT_EQ(shell->window().viewSurface(), ShellSurface::home);
}

TEST_F(ShellAppTest, FailedTrayApplyIsRetriedEvenWithAnEqualView) {
    attach(&tray);
    ASSERT_EQ(tray.applied.size(), 1u);
    // An equal view after a successful apply is not applied again.
    shell->refresh();
    pump();
    EXPECT_EQ(tray.applied.size(), 1u);

    // A failing apply forgets the view, so the next rebuild applies the same one again.
    goOffline();
    tray.failNext = true;
    shell->refresh();
    pump();
    ASSERT_EQ(tray.applied.size(), 2u);
    EXPECT_FALSE(shell->trayView().has_value());
    shell->refresh();
    pump();
    ASSERT_EQ(tray.applied.size(), 3u);
    EXPECT_EQ(tray.applied[2], tray.applied[1]);
    EXPECT_NE(tray.applied[1], tray.applied[0]);
}

TEST_F(ShellAppTest, OfflineRule) {
    // Sign-in alone failing long enough: offline, with a line.
    goOffline();
    EXPECT_TRUE(shell->_offlineNow());
    shell->refresh();
    pump();
    EXPECT_TRUE(shell->offline());
    EXPECT_TRUE(host.lines.contains("Shell: Varn cloud can't be reached (offline)"));
    EXPECT_EQ(shell->data().value()->snapshot.cloud.state, CloudLinkState::offline);

    // Two failures within the minimum streak are not offline yet.
    ItsmReachability brief([this] { return clock.monotonic().time_since_epoch(); });
    brief.noteNetworkFailure();
    brief.noteNetworkFailure();
    EXPECT_FALSE(CloudReachabilityRule::offline(brief));

    signIn.noteContact();
    shell->refresh();
    pump();
    EXPECT_FALSE(shell->offline());
    EXPECT_TRUE(host.lines.contains("Shell: Varn cloud reachable again"));
}

TEST_F(ShellAppTest, RepollsAtMostOncePerTwentySecondsWhileOffline) {
    attach(&tray);
    goOffline();
    shell->refresh();
    pump();
    ASSERT_TRUE(shell->offline());
    shell->_repollIfOffline();
    shell->_repollIfOffline();
    EXPECT_EQ(polls, 1);
    advance(19s);
    shell->_repollIfOffline();
    EXPECT_EQ(polls, 1);
    advance(1s);
    shell->_repollIfOffline();
    EXPECT_EQ(polls, 2);
}

TEST_F(ShellAppTest, SecondAttachChangesNothingAndNoTrayOpensHome) {
    attach(nullptr);
    EXPECT_FALSE(shell->hasTray());
    EXPECT_TRUE(host.lines.contains("Shell: no tray icon; the main window is opened instead"));
    EXPECT_TRUE(host.lines.contains("Shell: new agent windows on (start-up)"));
    EXPECT_TRUE(shell->window().taskbarMode);
    EXPECT_EQ(shell->window().viewSurface(), ShellSurface::home);

    shell->attach(&listChanged, {}, &tray);
    pump();
    EXPECT_FALSE(shell->hasTray());
    EXPECT_TRUE(tray.applied.empty());
    EXPECT_EQ(host.lines.filter("Shell: new agent windows on").size(), 1);
}

TEST_F(ShellAppTest, FirstTickAfterSignInClearsTheError) {
    attach(&tray);
    shell->takeLoginError(QStringLiteral("  bad password  "));
    pump();
    EXPECT_EQ(shell->data().value()->snapshot.cloud.state, CloudLinkState::error);
    signedIn = true;
    advance(5s);
    EXPECT_FALSE(shell->loginError().has_value());
    EXPECT_EQ(shell->data().value()->snapshot.cloud.state, CloudLinkState::connected);
}

TEST_F(ShellAppTest, SignInErrorIsOneRowPerFailureStreak) {
    attach(&tray);
    for (int i = 0; i < 3; ++i) shell->takeLoginError(QStringLiteral("bad password"));
    pump();
    ASSERT_EQ(shell->ownRows().size(), 1u);
    EXPECT_EQ(shell->ownRows()[0]->text, QStringLiteral("Varn can't sign in\nbad password"));
    EXPECT_TRUE(toasts.shown.isEmpty());
    signedIn = true;
    advance(5s);
    signedIn = false;
    advance(5s);
    shell->takeLoginError(QStringLiteral("bad password"));
    pump();
    EXPECT_EQ(shell->ownRows().size(), 2u);

    removal.markRemoved();
    pump();
    shell->takeLoginError(QStringLiteral("another"));
    EXPECT_EQ(shell->ownRows().size(), 2u);
}

TEST_F(ShellAppTest, SamePopupTwiceGivesOneRowAndOneToast) {
    attach(&tray);
    list.prepend(message("notify_to_user", "Your files were backed up."));
    shell->handlePopup(list.front());
    listChanged.send(true);
    pump();
    list.prepend(message("notify_to_user", "Your files were backed up."));
    shell->handlePopup(list.front());
    listChanged.send(true);
    pump();
    pump();
    int rows = 0;
    for (const InboxItem& item : shell->data().value()->inbox.items()) rows += item.body == QStringLiteral("Your files were backed up.") ? 1 : 0;
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(toasts.shown.size(), 1) << toasts.shown.join('\n').toStdString();
    EXPECT_TRUE(host.lines.contains("Shell: a repeated service message (nothing changed): no new row"));
}

TEST_F(ShellAppTest, SecurityPopupIsToastedAtOnceAndListed) {
    attach(&tray);
    list.prepend(message("notify_to_user", "USB device blocked: SanDisk Cruzer"));
    shell->handlePopup(list.front());
    listChanged.send(true);
    pump();
    ASSERT_EQ(toasts.shown.size(), 1);
    EXPECT_TRUE(shell->judgeIdle());
    bool listed = false;
    for (const InboxItem& item : shell->data().value()->inbox.items()) listed = listed || item.eventKind.has_value();
    EXPECT_TRUE(listed);
}

TEST_F(ShellAppTest, ZtnaFeaturePopups) {
    attach(&tray);
    struct Row {
        bool allowed;
        QString previous;
        QString text;
        int rows;
    };
    const Row rows[] = {
        {false, "0", "1", 0},
        {true, "1", "1", 0},
        {true, "0", "0", 0},
        {true, "0", "1", 1},
    };
    for (const Row& row : rows) {
        if (row.allowed) allowSecureAccess(row.previous);
        else host.facts.secureAccessSwitch = row.previous;
        const auto before = shell->ownRows().size();
        shell->handlePopup(message("ztna_feature", row.text));
        pump();
        EXPECT_EQ(shell->ownRows().size() - before, std::size_t(row.rows)) << row.previous.toStdString() << "→" << row.text.toStdString();
    }
    EXPECT_EQ(toasts.shown.filter("Secure access was turned on for this device.").size(), 1);
}

TEST_F(ShellAppTest, OtherCommandPopupsBecomeOneJudgedRow) {
    attach(&tray);
    shell->handlePopup(message("re_login", "Please sign in again."));
    shell->handlePopup(message("re_login", "Please sign in again."));
    pump();
    EXPECT_EQ(shell->ownRows().size(), 1u);
    EXPECT_EQ(toasts.shown.size(), 1);
    shell->clearMessages();
    pump();
    EXPECT_TRUE(shell->ownRows().empty());
    EXPECT_EQ(host.cleared, 1);
}

// A process that runs for months: the rows the shell adds itself and the ids marked read keep
// the newest up to their caps in the settings.
TEST_F(ShellAppTest, OwnRowsAndReadIdsKeepTheNewestUpToTheirCaps) {
    ItsmConfig::setSettingsSource([] {
        return std::optional<nlohmann::json>(nlohmann::json{{"shell", {{"max_own_rows", 10}, {"max_read_ids", 100}}}});
    });
    attach(&tray);
    for (int n = 0; n < 15; ++n) shell->handlePopup(message("re_login", QStringLiteral("Please sign in again (%1).").arg(n)));
    pump();
    ASSERT_EQ(shell->ownRows().size(), 10u);
    EXPECT_EQ(shell->ownRows().front()->text, "Please sign in again (5).");
    EXPECT_EQ(shell->ownRows().back()->text, "Please sign in again (14).");
    QStringList ids;
    for (int n = 0; n < 150; ++n) ids << QStringLiteral("read-%1").arg(n);
    shell->markRead(ids);
    shell->markRead({QStringLiteral("read-149"), QStringLiteral("read-150")});
    EXPECT_EQ(shell->readIdCount(), 100u);
    ItsmConfig::setSettingsSource({});
}

TEST_F(ShellAppTest, RemovedDeviceShowsNoToasts) {
    attach(&tray);
    removal.markRemoved();
    pump();
    shell->handlePopup(message("notify_to_user", "USB device blocked: SanDisk Cruzer"));
    shell->handlePopup(message("re_login", "Please sign in again."));
    pump();
    EXPECT_TRUE(toasts.shown.isEmpty());
    EXPECT_EQ(shell->data().value()->snapshot.cloud.state, CloudLinkState::removed);
}

TEST_F(ShellAppTest, ThrowingListenerLeavesTheCoordinatorWorking) {
    attach(&tray);
    auto kept = shell->data().changes().listen([](const std::optional<ShellData>&) { throw std::runtime_error("screen broke"); });
    shell->markRead({QStringLiteral("x")});
    pump();
    kept.cancel();
    const int before = shell->rebuilds();
    shell->refresh();
    pump();
    EXPECT_EQ(shell->rebuilds(), before + 1);
}

TEST_F(ShellAppTest, TrayRowsOpenTheirSurfaces) {
    attach(&tray);
    struct Row {
        ShellTrayRow row;
        ShellSurface surface;
    };
    ShellTrayRow inbox;
    inbox.action = TrayMenuAction::inbox;
    ShellTrayRow secure;
    secure.action = TrayMenuAction::secureAccess;
    ShellTrayRow about;
    about.action = TrayMenuAction::about;
    for (const Row& row : {Row{inbox, ShellSurface::inbox}, Row{secure, ShellSurface::flyout}, Row{about, ShellSurface::about}}) {
        shell->onTrayRow(row.row);
        pump();
        EXPECT_EQ(shell->window().viewSurface(), row.surface);
    }
}

TEST_F(ShellAppTest, LaunchTexts) {
    attach(&tray);
    QStringList handled;
    shell->launchHandler = [&handled](const QString& text) {
        handled << text;
        return text.startsWith(QStringLiteral("action=support"));
    };
    EXPECT_TRUE(shell->handleLaunch(QStringLiteral("action=inbox&filter=security")));
    pump();
    EXPECT_EQ(shell->window().viewSurface(), ShellSurface::inbox);
    EXPECT_TRUE(shell->handleLaunch(QStringLiteral("action=support&ticket=4")));
    EXPECT_EQ(handled.last(), QStringLiteral("action=support&ticket=4"));
    EXPECT_TRUE(shell->handleLaunch(QStringLiteral("action=open")));
    EXPECT_FALSE(shell->handleLaunch(QString(5000, QLatin1Char('a'))));
    EXPECT_FALSE(shell->handleLaunch(QStringLiteral("action=delete")));

    // A toast click reaches the launch handling.
    shell->close();
    pump();
    ASSERT_TRUE(host.clicks);
    host.clicks(QStringLiteral("action=inbox"));
    pump();
    EXPECT_EQ(shell->window().viewSurface(), ShellSurface::inbox);
}

TEST_F(ShellAppTest, AWindowBlurClosesTheFlyout) {
    attach(&tray);
    shell->trayClick();
    pump();
    ASSERT_TRUE(shell->window().isOpen());
    _BlurListener blur(*shell);
    blur.onWindowBlur();
    pump();
    EXPECT_FALSE(shell->window().isOpen());
}

TEST_F(ShellAppTest, ProtectionDutiesReadThePolicyHolder) {
    ItsmSwitch switches;
    AppLogger logger([](AppLogger::Level, const QString&) {});
    AppJsonPolicy policy(switches, logger, [](const QString&, const std::exception&) {});
    ShellSurfacesPlugin::Platform platform;
    platform.policy = &policy;
    const auto plugin = ShellSurfacesPlugin::attach(*shell, engines, toasts, platform);
    attach(&tray);
    EXPECT_EQ(shell->data().value()->summary, ShellMapping::protectionSummary(shell->data().value()->ztna)) << "no policy held yet";
    EXPECT_TRUE(shell->data().value()->tip.has_value());
    // Exactly "support" and the five feature routes.
    QStringList routes;
    for (const ProtectionFeature feature : kProtectionFeatures) {
        if (ShellRoutes::of(ShellRoutes::protection(feature))) routes << ShellRoutes::protection(feature);
    }
    EXPECT_EQ(routes, (QStringList{"protection/appControl", "protection/deviceControl", "protection/dataProtection",
                                   "protection/diskEncryption", "protection/screenLock"}));
    EXPECT_TRUE(ShellRoutes::of(QStringLiteral("support")).has_value());

    // A new policy rebuilds the data from it, with its tip switch.
    const QString first = QStringLiteral(R"({"AGENT_APP_FEATURES": {"screen_lock": 1, "tip_of_the_day": 0}})");
    const int before = shell->rebuilds();
    ASSERT_TRUE(policy.receive(first, first.size()));
    pump();
    EXPECT_EQ(shell->rebuilds(), before + 1);
    const ShellData& data = *shell->data().value();
    EXPECT_TRUE(data.summary.fromPolicy);
    ASSERT_NE(data.summary.of(ProtectionFeature::screenLock), nullptr);
    EXPECT_FALSE(data.tip.has_value()) << "the policy turned tips off";

    // The policy fingerprint judges update notices: the same notice is news again only once the
    // policy itself moved.
    const QString update = QStringLiteral("Your administrator has updated the security policy.");
    const auto notify = [&] {
        list.prepend(message("notify_to_user", update));
        shell->handlePopup(list.front());
        listChanged.send(true);
        pump();
        pump();
    };
    notify();
    notify();
    EXPECT_EQ(toasts.shown.filter(update).size(), 1);
    const QString second = QStringLiteral(R"({"AGENT_APP_FEATURES": {"screen_lock": 1, "web_control": 1}})");
    ASSERT_TRUE(policy.receive(second, second.size()));
    notify();
    EXPECT_EQ(toasts.shown.filter(update).size(), 2) << toasts.shown.join('\n').toStdString();
}

// The surfaces plug-in over a real engine whose support routes a TLS stand-in serves, with a
// fake picker, a recording URL opener and a report sink.
class SurfacesPluginTest : public ShellAppTest {
protected:
    SurfacesPluginTest() {
        rig.start();
        rig.signIn(std::make_pair(7LL, 9LL));
    }
    ~SurfacesPluginTest() override {
        plugin.reset();
        filePickerHook = {};
        engines.set(nullptr);
    }
    void start() {
        ShellSurfacesPlugin::Platform platform;
        platform.policy = &policy;
        platform.cacheFolder = [this]() -> std::optional<QString> { return cacheFolder; };
        platform.report = [this](const QString& context, std::exception_ptr error) {
            reports << context;
            reported << describeError(error);
        };
        platform.centerOptions = centerOptions;
        plugin = ShellSurfacesPlugin::attach(*shell, engines, toasts, platform);
        attach(&tray);
    }
    void supportSwitch(ItsmSwitch::Tri on) {
        rig.itsmSwitch.noteAppFeatures(ItsmSwitch::Tri::Unset, on);
        rig.engine->notify();
        pump();
    }
    template <class T>
    T wait(QFuture<T> future) {
        if (!waitUntil([&] { return future.isFinished(); })) {
            ADD_FAILURE() << "the answer never came";
            return T{};
        }
        return future.result();
    }
    // The listing the centre starts on its own waits for a timer on the test's clock: run one now.
    void listNow() {
        QFuture<void> listed = plugin->center()->refresh();
        ASSERT_TRUE(waitUntil([&] { return listed.isFinished(); }));
        pump();
    }
    // The plug-in started on the rig's engine, its centre listing one ticket.
    void listOneTicket() {
        support.addTicket("Printer on floor 3 jams");
        start();
        engines.set(rig.engine.get());
        pump();
        ASSERT_NE(plugin->center(), nullptr);
        listNow();
        ASSERT_EQ(plugin->center()->tickets().size(), 1u);
    }
    // Keeps the source from pointing at a test's own engine once it is gone, however the test ends.
    struct Serving {
        Observable<ItsmEngine*>& engines;
        ~Serving() { engines.set(nullptr); }
    };
    std::unique_ptr<QWidget> supportPage() { return std::unique_ptr<QWidget>(ShellRoutes::build(QStringLiteral("support"), nullptr, ShellPageContext{})); }
    static SupportView* viewIn(QWidget* page) {
        if (page == nullptr) return nullptr;
        for (QWidget* child : page->findChildren<QWidget*>()) {
            if (auto* view = dynamic_cast<SupportView*>(child)) return view;
        }
        return nullptr;
    }

    AppTestRoot root;
    zeph::testing::BackendStandIn standIn;
    zeph::testing::SupportBackend support{standIn};
    EngineRig rig{&standIn};
    ItsmSwitch switches;
    AppLogger logger{[](AppLogger::Level, const QString&) {}};
    AppJsonPolicy policy{switches, logger, [](const QString&, const std::exception&) {}};
    std::optional<QString> cacheFolder = root.home() + QStringLiteral("/Library/Caches/VarnSecure");
    QStringList reports;
    QStringList reported;  // the failures behind the reports
    SupportCenter::Options centerOptions;
    std::unique_ptr<ShellSurfacesPlugin> plugin;
};

TEST_F(SurfacesPluginTest, SupportLaunches) {
    start();
    // No engine: no centre, no page.
    EXPECT_EQ(plugin->center(), nullptr);
    EXPECT_EQ(ShellRoutes::build(QStringLiteral("support"), nullptr, ShellPageContext{}), nullptr);

    engines.set(rig.engine.get());
    pump();
    ASSERT_NE(plugin->center(), nullptr);
    EXPECT_FALSE(shell->handleLaunch(QStringLiteral("action=support&ticket=a/b"))) << "not the launch's form";

    EXPECT_TRUE(shell->handleLaunch(QStringLiteral("action=support&ticket=T-42")));
    pump();
    EXPECT_EQ(shell->window().surface(), ShellSurface::support);
    EXPECT_EQ(plugin->launchedTicket(), QStringLiteral("T-42"));
    std::unique_ptr<QWidget> page(ShellRoutes::build(QStringLiteral("support"), nullptr, ShellPageContext{}));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), "support-open-T-42");
    EXPECT_FALSE(plugin->launchedTicket().has_value()) << "taken once";

    page.reset();
    shell->close();
    pump();
    EXPECT_TRUE(plugin->handleLaunch(QStringLiteral("action=support")));
    pump();
    EXPECT_FALSE(plugin->launchedTicket().has_value());
    EXPECT_EQ(shell->window().surface(), ShellSurface::support) << "the page opens without a ticket";
    page = supportPage();
    ASSERT_NE(viewIn(page.get()), nullptr);
    EXPECT_FALSE(page->objectName().startsWith(QStringLiteral("support-open-"))) << "no launch key";
    EXPECT_FALSE(viewIn(page.get())->state().openTicketId().has_value());
    EXPECT_FALSE(plugin->handleLaunch(QStringLiteral("action=open")));

    supportSwitch(ItsmSwitch::Tri::Off);
    EXPECT_FALSE(plugin->center()->allowed());
    EXPECT_TRUE(plugin->handleLaunch(QStringLiteral("action=support&ticket=T-43"))) << "consumed";
    EXPECT_FALSE(plugin->launchedTicket().has_value());
    EXPECT_EQ(ShellRoutes::build(QStringLiteral("support"), nullptr, ShellPageContext{}), nullptr);
}

TEST_F(SurfacesPluginTest, ANewEngineDisposesOfTheOldCentreFirst) {
    // Every centre arms its file sweep while it is built: the first timer armed after the restart
    // tells whether the old centre had been disposed of by then.
    SupportCenter* old = nullptr;
    std::optional<bool> oldDisposedWhenTheNextWasBuilt;
    centerOptions.timers = [&, plain = plainSupportTimers()](std::chrono::milliseconds after, std::function<void()> fire) {
        if (old != nullptr && !oldDisposedWhenTheNextWasBuilt) oldDisposedWhenTheNextWasBuilt = old->disposed();
        return plain(after, std::move(fire));
    };
    start();
    engines.set(rig.engine.get());
    pump();
    SupportCenter* first = plugin->center();
    ASSERT_NE(first, nullptr);
    // A page on screen keeps the old centre's object alive past the restart.
    std::unique_ptr<QWidget> page = supportPage();
    ASSERT_NE(page, nullptr);
    ItsmEngine next(rig.api, [](const QUrl&) { return readyFuture(true); }, rig.store, rig.itsmSwitch);
    const Serving serving{engines};
    old = first;
    engines.set(&next);
    pump();
    ASSERT_NE(plugin->center(), nullptr);
    EXPECT_NE(plugin->center(), first);
    EXPECT_TRUE(first->disposed());
    ASSERT_TRUE(oldDisposedWhenTheNextWasBuilt.has_value()) << "the new centre armed no timer";
    EXPECT_TRUE(*oldDisposedWhenTheNextWasBuilt) << "the new centre was built while the old one still ran";
    EXPECT_FALSE(plugin->center()->disposed());
    EXPECT_EQ(shell->data().value()->supportEnabled, true) << "the rail follows the new centre";
    page.reset();
    old = nullptr;
    engines.set(nullptr);
    pump();
    EXPECT_EQ(plugin->center(), nullptr);
    EXPECT_FALSE(shell->data().value()->supportEnabled);
}

TEST_F(SurfacesPluginTest, TheRailsUnreadCountFollowsTheNewCentreAfterARestart) {
    const std::string printer = support.addTicket("Printer on floor 3 jams");
    start();
    engines.set(rig.engine.get());
    pump();
    ASSERT_NE(plugin->center(), nullptr);
    listNow();
    support.addAdminReply(printer, "Which printer is it?");
    listNow();
    EXPECT_EQ(plugin->center()->unread(), 1);
    EXPECT_EQ(shell->data().value()->supportUnread, 1);

    ItsmEngine next(rig.api, [](const QUrl&) { return readyFuture(true); }, rig.store, rig.itsmSwitch);
    const Serving serving{engines};
    engines.set(&next);
    pump();
    SupportCenter* restarted = plugin->center();
    ASSERT_NE(restarted, nullptr);
    EXPECT_EQ(shell->data().value()->supportUnread, 0) << "nothing listed yet";

    // Only the new centre hears of the next reply; the rail counts what it holds.
    const std::string vpn = support.addTicket("VPN drops every few minutes");
    support.addAdminReply(vpn, "Does it drop on the office network too?");
    listNow();
    EXPECT_EQ(restarted->unread(), 2) << "the first ticket's reply is still unread: what was seen is kept";
    EXPECT_EQ(shell->data().value()->supportUnread, 2);
    restarted->markSeen(QString::fromStdString(printer));
    pump();
    EXPECT_EQ(shell->data().value()->supportUnread, 1);
    engines.set(nullptr);
    pump();
    EXPECT_EQ(shell->data().value()->supportUnread, 0) << "no engine, no centre";
}

// The support page is no longer rebuilt on shell changes: its relative times follow the shell's
// clock on each tick, rewritten in place.
TEST_F(SurfacesPluginTest, ThePagesTimesFollowTheShellsTick) {
    // The stand-in dates its tickets by this Mac's clock.
    clock.setNow(std::chrono::time_point_cast<TickSource::Clock::duration>(std::chrono::system_clock::now()));
    ASSERT_NO_FATAL_FAILURE(listOneTicket());
    const QString ref = plugin->center()->tickets().front().ticketRef;
    shell->openPage(ShellSurface::support);
    pump();
    std::unique_ptr<QWidget> page = supportPage();
    ASSERT_NE(viewIn(page.get()), nullptr);
    page->resize(680, 760);
    page->show();
    pump();
    const auto shows = [&](const QString& text) {
        for (QWidget* child : page->findChildren<QWidget*>()) {
            const auto* label = dynamic_cast<ShellLabel*>(child);
            if (label != nullptr && label->text() == text && label->isVisibleTo(page.get())) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return shows(QStringLiteral("Sent just now · ") + ItsmBidi::isolated(ref)); }));
    clock.setNow(clock.now() + std::chrono::hours(3));
    clock.advance(std::chrono::seconds(ItsmConfig::_s(ItsmKey::shellTickS)));  // one tick
    pump();
    EXPECT_TRUE(waitUntil([&] { return shows(QStringLiteral("Sent 3 h ago · ") + ItsmBidi::isolated(ref)); }));
}

TEST_F(SurfacesPluginTest, SupportOffAndOnAgainOpensGetHelpWithTheKeptDraft) {
    ASSERT_NO_FATAL_FAILURE(listOneTicket());

    shell->openPage(ShellSurface::support);
    pump();
    ASSERT_TRUE(shell->window().shown());
    ASSERT_EQ(shell->window().surface(), ShellSurface::support);
    std::unique_ptr<QWidget> page = supportPage();
    SupportView* view = viewIn(page.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->state().tab(), SupportTab::myRequests) << "the view's own default with a ticket listed";
    view->state().selectTab(SupportTab::getHelp);
    view->state().chooseCategory(SupportCategory::network);
    view->state().subjectArea()->editor()->setPlainText(QStringLiteral("VPN drops on calls"));
    view->state().descriptionArea()->editor()->setPlainText(QStringLiteral("Every few minutes since this morning."));
    pump();

    supportSwitch(ItsmSwitch::Tri::Off);
    EXPECT_EQ(shell->window().surface(), ShellSurface::home) << "the window leaves the Support page";
    page.reset();  // the shell drops the page it no longer shows
    EXPECT_EQ(supportPage(), nullptr) << "no page while support is off";

    supportSwitch(ItsmSwitch::Tri::On);
    page = supportPage();
    view = viewIn(page.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->state().tab(), SupportTab::getHelp);
    EXPECT_EQ(view->state().category(), std::optional<SupportCategory>(SupportCategory::network));
    EXPECT_EQ(view->state().subjectArea()->editor()->toPlainText(), QStringLiteral("VPN drops on calls"));
    EXPECT_EQ(view->state().descriptionArea()->editor()->toPlainText(), QStringLiteral("Every few minutes since this morning."));

    // The draft is handed back once.
    page.reset();
    page = supportPage();
    view = viewIn(page.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->state().tab(), SupportTab::myRequests);
    view->state().selectTab(SupportTab::getHelp);
    ASSERT_NE(view->state().subjectArea(), nullptr);
    EXPECT_TRUE(view->state().subjectArea()->editor()->toPlainText().isEmpty());
}

TEST_F(SurfacesPluginTest, AttachingThroughThePicker) {
    start();
    engines.set(rig.engine.get());
    pump();
    SupportCenter& center = *plugin->center();
    EXPECT_EQ(wait(plugin->_attach(center, QStringLiteral("new-request"))), QStringList{"Files can't be attached on this device."});

    struct Row {
        const char* name;
        std::function<void(std::function<void(QStringList)>, std::function<void(std::exception_ptr)>)> picker;
        QStringList messages;
    };
    const std::vector<Row> rows = {
        {"cancel", [](auto chosen, auto) { chosen({}); }, {}},
        {"missing native side", [](auto, auto failed) { failed(std::make_exception_ptr(SupportPickerProblem("The file picker is not available."))); },
         {"The file picker is not available."}},
    };
    for (const Row& row : rows) {
        filePickerHook = row.picker;
        plugin.reset();
        start();
        engines.set(nullptr);
        engines.set(rig.engine.get());
        pump();
        bool heldDuring = false;
        auto picker = row.picker;
        filePickerHook = {};
        EXPECT_EQ(wait(plugin->_attach(*plugin->center(), QStringLiteral("new-request"))), row.messages) << row.name;
        (void)heldDuring;
        (void)picker;
        EXPECT_TRUE(plugin->center()->newRequestFiles().empty()) << row.name;
    }

    // A picker that throws: the hold is released and the failure passes through.
    int holdsOpen = 0;
    filePickerHook = [&](auto, auto) {
        holdsOpen = 1;
        throw std::runtime_error("picker crashed");
    };
    plugin.reset();
    start();
    engines.set(nullptr);
    engines.set(rig.engine.get());
    pump();
    QFuture<QStringList> failed = plugin->_attach(*plugin->center(), QStringLiteral("new-request"));
    for (int i = 0; i < 100 && !failed.isFinished(); ++i) pump();
    ASSERT_TRUE(failed.isFinished());
    EXPECT_THROW(failed.waitForFinished(), std::runtime_error);
    EXPECT_EQ(holdsOpen, 1);
    shell->close();
    pump();
    EXPECT_FALSE(shell->window().isOpen()) << "no hold is left behind";
}

TEST_F(SurfacesPluginTest, TheWindowIsHeldOpenWhileThePickerIsUp) {
    std::function<void(QStringList)> answer;
    filePickerHook = [&answer](std::function<void(QStringList)> chosen, std::function<void(std::exception_ptr)>) { answer = std::move(chosen); };
    start();
    engines.set(rig.engine.get());
    shell->openPage(ShellSurface::support);
    pump();
    ASSERT_TRUE(shell->window().isOpen());
    QFuture<QStringList> attached = plugin->_attach(*plugin->center(), QStringLiteral("new-request"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(shell->window().holds(), 1);
    answer({});
    EXPECT_EQ(wait(attached), QStringList{});
    EXPECT_EQ(shell->window().holds(), 0) << "released once the picker answered";
}

TEST_F(SurfacesPluginTest, OpeningAVideo) {
    start();
    QList<QUrl> opened;
    bool openerAnswer = true;
    ItsmEngine videos(
        rig.api,
        [&](const QUrl& url) {
            opened << url;
            return readyFuture(openerAnswer);
        },
        rig.store, rig.itsmSwitch);
    const Serving serving{engines};
    engines.set(&videos);
    pump();
    ASSERT_NE(plugin->center(), nullptr);
    const QByteArray bytes = QByteArray::fromHex("00000014") + "ftypisom" + QByteArray(4, '\0') + "mp42" + QByteArray::fromHex("00000010") +
                             "moov" + QByteArray(8, '\0') + QByteArray(20000, 'm');
    const std::optional<SupportAttachment> clip = SupportAttachment::fromJson(support.putAttachment("video/mp4", bytes.toStdString()));
    ASSERT_TRUE(clip);
    const QString player = *cacheFolder + QStringLiteral("/support-videos");

    struct Row {
        const char* name;
        std::optional<zeph::testing::Reply> download;  // answered to the download before the stand-in's own
        bool playerFolder;
        bool openerAnswer;
        bool result;
        int opens;
        QStringList reports;
    };
    const std::vector<Row> rows = {
        {"the download fails", zeph::testing::Reply::json(500, "{}"), true, true, false, 0, {"Support: a video was not opened"}},
        {"the download is refused", zeph::testing::supportRefusal(404, 404), true, true, false, 0, {"Support: a video was not opened"}},
        {"no player folder", std::nullopt, false, true, false, 0, {"Support: the video player folder was not set up"}},
        // The application cache folder does not exist yet: the first copy makes it.
        {"opened", std::nullopt, true, true, true, 1, {}},
        {"the system declines it", std::nullopt, true, false, false, 1, {}},
    };
    for (const Row& row : rows) {
        reports.clear();
        reported.clear();
        opened.clear();
        if (row.download) support.queue(zeph::testing::SupportRoute::download, *row.download);
        cacheFolder = row.playerFolder ? std::optional<QString>(root.home() + QStringLiteral("/Library/Caches/VarnSecure")) : std::nullopt;
        openerAnswer = row.openerAnswer;
        EXPECT_EQ(wait(plugin->_openVideo(*plugin->center(), *clip)), row.result) << row.name;
        EXPECT_EQ(reports, row.reports) << row.name << ": " << reported.join('\n').toStdString();
        ASSERT_EQ(opened.size(), row.opens) << row.name;
        if (row.opens == 0) continue;
        // The player copy is handed over by its file address, owner-only in an owner-only folder.
        ASSERT_TRUE(opened.front().isLocalFile()) << row.name;
        const QString copy = opened.front().toLocalFile();
        EXPECT_EQ(QFileInfo(copy).absolutePath(), player) << row.name;
        struct stat facts {};
        ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &facts), 0) << row.name;
        EXPECT_EQ(facts.st_mode & 0777, 0600u) << row.name;
        ASSERT_EQ(::stat(QFile::encodeName(player).constData(), &facts), 0) << row.name;
        EXPECT_EQ(facts.st_mode & 0777, 0700u) << row.name;
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << row.name;
        EXPECT_EQ(file.readAll(), bytes) << row.name;
    }
    engines.set(nullptr);
    pump();
}

TEST_F(SurfacesPluginTest, ThePlayerFolderIsInTheApplicationCache) {
    start();
    EXPECT_EQ(plugin->_playerFolder(), *cacheFolder + QStringLiteral("/support-videos"));
    EXPECT_TRUE(reports.isEmpty());
    cacheFolder.reset();
    EXPECT_FALSE(plugin->_playerFolder().has_value());
    EXPECT_EQ(reports, QStringList{"Support: the video player folder was not set up"});
}

// The coordinator beside the card window's mode controller: who holds the native window, the
// controller's hooks, the hand-over when the shell opens while a card is up, and the controller
// deciding again once the shell lets go of the window.
class ShellCardsTest : public ::testing::Test {
protected:
    ShellCardsTest() {
        ShellAppParts parts;
        parts.engines = &engines;
        parts.itsmWindow = &cards;
        parts.host = &host;
        parts.toastPort = &toasts;
        parts.windowPort = &port;
        parts.removal = &w.removal;
        parts.setupHolds = [this] { return setupHolds; };
        shell = std::make_unique<ShellApp>(std::move(parts));
        shell->window().nextFrame = [] { return readyFuture(); };
        shell->window().reducedMotion = [] { return true; };
        controller = &w.build();
        cards.set(controller);
        w.settle();
    }
    // A notice due and its card in the card window.
    void cardUp() {
        w.due(rendering("n-1", "notice"));
        controller->onCardMeasured(300);
        w.settle();
        ASSERT_EQ(controller->mode(), ItsmViewMode::widget);
    }

    WindowRig w;
    Observable<ItsmEngine*> engines{nullptr};
    Observable<WindowModeController*> cards{nullptr};
    FakeHost host;
    ImmediateShellWindowPort port{ShellWorkArea{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), std::nullopt, {}}};
    ToastPort toasts;
    bool setupHolds = false;
    WindowModeController* controller = nullptr;
    std::unique_ptr<ShellApp> shell;  // goes before the controller: it takes its hooks back
};

TEST_F(ShellCardsTest, TheControllerAsksTheShellWhetherADialogHoldsTheWindow) {
    ASSERT_TRUE(controller->mainDialogUp);
    EXPECT_FALSE(controller->mainDialogUp()) << "closed";
    setupHolds = true;
    EXPECT_TRUE(controller->mainDialogUp()) << "the setup screen";
    setupHolds = false;
    shell->openAbout();
    w.settle();
    ASSERT_TRUE(shell->window().isOpen());
    EXPECT_FALSE(controller->mainDialogUp()) << "open, not held";
    const auto release = shell->window().holdOpen();
    EXPECT_TRUE(controller->mainDialogUp()) << "open and held";
    release();
}

TEST_F(ShellCardsTest, TheControllerPreparesTheInboxThroughTheShell) {
    ASSERT_TRUE(controller->prepareInbox);
    controller->prepareInbox();
    EXPECT_EQ(shell->window().requested(), std::optional<ShellSurface>(ShellSurface::inbox));
}

TEST_F(ShellCardsTest, ACardUpHoldsTheWindowAndTheShellOpensThroughTheController) {
    EXPECT_TRUE(shell->window().ownsWindow());
    cardUp();
    EXPECT_FALSE(shell->window().ownsWindow());
    shell->openInbox();
    w.settle();
    EXPECT_TRUE(host.lines.filter(", card up)").size() >= 1) << host.lines.join('\n').toStdString();
    EXPECT_EQ(controller->mode(), ItsmViewMode::main) << "the card handed the window over";
    EXPECT_TRUE(shell->window().ownsWindow());
    EXPECT_TRUE(shell->window().isOpen());
    EXPECT_EQ(shell->window().viewSurface(), ShellSurface::inbox);
}

TEST_F(ShellCardsTest, HidingTheShellLetsTheControllerDecideAgain) {
    // The user works in the main window: a due notice waits.
    w.main->visible = true;
    w.main->focused = true;
    shell->openAbout();
    w.settle();
    w.due(rendering("n-1", "notice"));
    EXPECT_FALSE(controller->measuring());
    // The main window goes; once the shell has hidden it the card takes the window.
    w.main->visible = false;
    w.main->focused = false;
    shell->close();
    w.settle();
    EXPECT_FALSE(shell->window().isOpen());
    EXPECT_TRUE(controller->measuring());
}

TEST_F(ShellCardsTest, AnEndedHoldLetsTheControllerDecideAgainAfterTheGrace) {
    // The main window is up but not in use; while the shell holds its window the card waits.
    w.main->visible = true;
    shell->openAbout();
    w.settle();
    auto release = shell->window().holdOpen();
    w.due(rendering("n-1", "notice"));
    EXPECT_FALSE(controller->measuring());
    EXPECT_EQ(w.infos.count("ITSM: a dialog of the main window is up; card waits"), 1);
    release();
    w.step(shell->window().holdGrace + std::chrono::milliseconds(10));
    EXPECT_TRUE(controller->measuring());
}

}  // namespace
