// The shell's screens taking new data in place: the real coordinator on virtual time (its 5 s
// tick, the VPN's statuses and figures, agent notices), the real window controller over a fake
// port and the shell's root view, with a user at the keyboard. What the user holds (focus, an
// expanded tip, an open feature page and its scroll, a running ring) outlives the ticks.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/itsm/data/device_removal.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/entrance.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/platform/macos/appearance.h"
#include "app/shell/app/shell_app.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_root.h"
#include "app/shell/app/shell_routes.h"
#include "app/shell/ui/components/count_badge.h"
#include "app/shell/ui/components/focus_on_open.h"
#include "app/shell/ui/components/inbox_row.h"
#include "app/shell/ui/components/status_parts.h"
#include "app/shell/ui/screens/inbox_detail.h"
#include "app/shell/ui/screens/main_window.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/shell/ui/screens/protection_home.h"
#include "app/shell/ui/screens/secure_access_view.h"
#include "app/shell/ui/screens/tray_flyout.h"
#include "app/start/rendering_probe.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tools/immediate_shell_window_port.h"
#include "app/tools/quiet_shell_ports.h"

using namespace std::chrono_literals;

namespace {

std::shared_ptr<const MessageModel> notice(const QString& text, qint64 at) {
    return std::make_shared<const MessageModel>(MessageModel{QStringLiteral("notify_to_user"), text, QDateTime::fromSecsSinceEpoch(at, QTimeZone::utc())});
}

QString nameOf(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node != nullptr ? node->text(QAccessible::Name) : QString();
}

template <typename T>
T* find(QWidget* root) {
    if (root == nullptr) return nullptr;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<T*>(widget); found != nullptr && found->isVisibleTo(root)) return found;
    }
    return nullptr;
}

// Accessibility events of live regions, as an installed handler hears them.
std::vector<std::pair<QString, QAccessible::Event>>* heard = nullptr;

class ShellInPlaceTest : public ::testing::Test {
protected:
    ShellInPlaceTest() : signIn([this] { return clock.monotonic().time_since_epoch(); }) {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
        softwareRenderingFlags().setAll(false);
        ShellAppParts parts;
        parts.engines = &engines;
        parts.itsmWindow = &itsmWindow;
        parts.host = &host;
        parts.toastPort = &toasts;
        parts.windowPort = &port;
        parts.removal = &removal;
        parts.signIn = &signIn;
        parts.loginSucceeded = [] { return true; };
        parts.now = [this] {
            return QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
        };
        shell = std::make_unique<ShellApp>(std::move(parts));
        shell->window().nextFrame = [] { return readyFuture(); };
        shell->window().reducedMotion = [] { return true; };
        shell->tipSource = [] { return std::optional<bool>(true); };
        host.facts.hostName = QStringLiteral("ana-mbp");
        host.facts.secureAccessSwitch = QStringLiteral("1");
        shell->setSummarySource([] { return std::optional<ProtectionSummary>(summary()); }, &summaryTag);
        shell->attach(&listChanged, [this] { return list; }, &tray);
        root = new ShellRootHost(*shell);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);
        window.resize(960, 660);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        settle();
        shell->close();
        settle();
        heard = &events;
        QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            if (heard == nullptr || event->object() == nullptr) return;
            if (event->type() != QAccessible::Alert) return;
            if (auto* widget = qobject_cast<QWidget*>(event->object())) heard->emplace_back(nameOf(widget), event->type());
        });
    }
    ~ShellInPlaceTest() override {
        QAccessible::installUpdateHandler(nullptr);
        heard = nullptr;
        delete root;
        shell.reset();
        ShellRoutes::register_(ShellRoutes::protection(ProtectionFeature::deviceControl), {});
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    static ProtectionSummary summary() {
        ProtectionSummary made;
        made.fromPolicy = true;
        made.secureAccess = true;
        made.features.push_back(FeaturePolicy{ProtectionFeature::deviceControl, QStringLiteral("USB storage blocked"), {}, true});
        return made;
    }
    void turn() {
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
    }
    void settle() {
        // The window keeps the keyboard as the user's window would.
        if (!window.isActiveWindow()) QApplication::setActiveWindow(&window);
        ASSERT_TRUE(waitUntil([&] {
            turn();
            ItsmAnimationClock::advance(50ms);
            return shell->window().idle() && !root->rebuildPending();
        }));
        for (int i = 0; i < 10; ++i) {
            ItsmAnimationClock::advance(100ms);
            turn();
        }
    }
    // One shell tick while the window is open: the coordinator publishes new data.
    void tick() {
        const int before = shell->rebuilds();
        clock.advance(5s);
        ASSERT_TRUE(waitUntil([&] {
            turn();
            return shell->rebuilds() > before && !root->rebuildPending();
        }));
        turn();
    }
    void addNotice(const QString& text) {
        list.prepend(notice(text, std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count()));
        listChanged.send(true);
        settle();
    }
    void traffic(int n) {
        host.vpnStatistics.send(QMap<QString, QString>{{QStringLiteral("download"), QString::number(1000 * n)},
                                                       {QStringLiteral("upload"), QString::number(400 * n)}});
        clock.advance(1s);
        settle();
    }
    void open(ShellSurface surface) {
        shell->openPage(surface);
        settle();
    }
    ShellView* view() { return root->liveView(); }
    QWidget* control(const QString& name) {
        for (QWidget* widget : view()->findChildren<QWidget*>()) {
            if (widget->isVisibleTo(view()) && widget->focusPolicy() != Qt::NoFocus && nameOf(widget).startsWith(name)) return widget;
        }
        return nullptr;
    }
    void press(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        turn();
    }
    void keyClick(Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, pressed, modifiers);
        settle();
    }
    int heardCount(const QString& name) const {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& event) { return event.first == name; }));
    }

    ManualTickSource clock;
    FakeAppearance appearance{AppearanceState{}};
    Observable<ItsmEngine*> engines{nullptr};
    Observable<WindowModeController*> itsmWindow{nullptr};
    QuietShellHost host;
    QuietShellToasts toasts;
    QuietShellTray tray;
    ImmediateShellWindowPort port{ShellWorkArea{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040), std::nullopt, {}}};
    DeviceRemoval removal;
    ItsmReachability signIn;
    Broadcast<bool> listChanged;
    QList<std::shared_ptr<const MessageModel>> list;
    int summaryTag = 0;
    std::unique_ptr<ShellApp> shell;
    QWidget window;
    ShellRootHost* root = nullptr;
    std::vector<std::pair<QString, QAccessible::Event>> events;
};

TEST_F(ShellInPlaceTest, TicksKeepTheFlyoutsFocusItsExpandedTipAndItsBadge) {
    addNotice(QStringLiteral("USB device blocked: SanDisk Cruzer"));
    shell->trayClick();
    settle();
    auto* flyout = dynamic_cast<ShellMainFlyout*>(view()->page());
    ASSERT_NE(flyout, nullptr);
    // A day whose tip needs more than two lines, so it can be expanded.
    for (int day = 0; day < 120 && !find<TipOfDayRow>(flyout)->canExpand(); ++day) {
        clock.setNow(clock.now() + 24h);
        shell->refresh();
        settle();
        flyout = dynamic_cast<ShellMainFlyout*>(view()->page());
        ASSERT_NE(flyout, nullptr);
    }
    TipOfDayRow* tip = find<TipOfDayRow>(flyout);
    ASSERT_TRUE(tip->canExpand());
    press(tip);
    settle();
    ASSERT_TRUE(tip->expanded());
    ASSERT_NE(flyout->inboxButton()->badge(), nullptr);
    QPointer<CountBadge> badge = flyout->inboxButton()->badge();
    auto* pop = dynamic_cast<ItsmPopIn*>(badge->parentWidget());
    ASSERT_NE(pop, nullptr);
    ASSERT_EQ(pop->value(), 1);
    QPointer<QWidget> about = control(QStringLiteral("About Varn and device info"));
    ASSERT_NE(about, nullptr);
    about->setFocus(Qt::TabFocusReason);
    turn();

    for (int i = 0; i < 3; ++i) {
        tick();
        ItsmAnimationClock::advance(16ms);
        turn();
        SCOPED_TRACE(i);
        ASSERT_FALSE(about.isNull()) << "the flyout's controls were made again";
        EXPECT_EQ(QApplication::focusWidget(), about.data());
        EXPECT_TRUE(tip->expanded());
        ASSERT_FALSE(badge.isNull());
        EXPECT_EQ(pop->value(), 1) << "the badge popped in again";
    }
}

TEST_F(ShellInPlaceTest, ConnectingToConnectedPlaysTheRingOnceAndSaysConnectedOnce) {
    shell->trayClick();
    settle();
    shell->openSecureAccess();
    settle();
    auto* panel = dynamic_cast<SecureAccessView*>(view()->page());
    ASSERT_NE(panel, nullptr);
    host.vpnStatuses.send(QStringLiteral("Connecting"));
    tick();
    panel = dynamic_cast<SecureAccessView*>(view()->page());
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->state().phase, ZtnaPhase::connecting);
    QPointer<SecureAccessCircle> circle = panel->circle();

    host.vpnStatuses.send(QStringLiteral("Connected"));
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return !root->rebuildPending() && shell->data().value()->ztna.phase == ZtnaPhase::connected;
    }));
    turn();
    ASSERT_FALSE(circle.isNull()) << "the panel was made again";
    EXPECT_EQ(circle->phase(), ZtnaPhase::connected);
    EXPECT_LT(circle->connectedRingValue(), 1) << "the closing ring plays";
    ItsmAnimationClock::advance(600ms);
    turn();
    EXPECT_EQ(circle->connectedRingValue(), 1);
    for (int i = 0; i < 3; ++i) {
        host.vpnStatistics.send(QMap<QString, QString>{{QStringLiteral("download"), QString::number(5000 * (i + 1))},
                                                       {QStringLiteral("upload"), QString::number(900 * (i + 1))}});
        tick();
        ASSERT_FALSE(circle.isNull());
        EXPECT_EQ(circle->connectedRingValue(), 1) << "a second ring at tick " << i;
    }
    EXPECT_EQ(heardCount(QStringLiteral("Connected")), 1);
}

TEST_F(ShellInPlaceTest, AnOpenFeaturePageOutlivesANewEventAndTrafficFigures) {
    ShellRoutes::register_(ShellRoutes::protection(ProtectionFeature::deviceControl), [](QWidget*, const ShellPageContext&) -> QWidget* {
        auto* column = new QWidget;
        column->setMinimumHeight(2000);
        return new SmoothScrollView(column);
    });
    host.vpn = QStringLiteral("Connected");
    host.vpnStatuses.send(QStringLiteral("Connected"));
    open(ShellSurface::home);
    auto* home = dynamic_cast<ProtectionHome*>(view()->page());
    ASSERT_NE(home, nullptr);
    home->_openFeature(ProtectionFeature::deviceControl);
    settle();
    QPointer<SmoothScrollView> page = dynamic_cast<SmoothScrollView*>(home->currentView());
    ASSERT_NE(page, nullptr);
    page->verticalScrollBar()->setValue(300);
    ASSERT_EQ(page->verticalScrollBar()->value(), 300);

    addNotice(QStringLiteral("USB device blocked: Kingston DataTraveler"));
    for (int n = 1; n <= 3; ++n) traffic(n);
    ASSERT_GT(shell->data().value()->ztna.traffic.downloadRate.value_or(0), 0) << "the figures reached the shell";

    EXPECT_EQ(view()->page(), home);
    ASSERT_FALSE(page.isNull()) << "the feature page was made again";
    EXPECT_EQ(home->openFeature(), ProtectionFeature::deviceControl);
    EXPECT_EQ(page->verticalScrollBar()->value(), 300);
}

TEST_F(ShellInPlaceTest, EscapeAndAltLeftLeaveTheDetailForTheOpenedRowThenEscapeGoesBack) {
    addNotice(QStringLiteral("USB device blocked: SanDisk Cruzer"));
    addNotice(QStringLiteral("Screen lock was turned on"));
    open(ShellSurface::home);
    open(ShellSurface::inbox);
    MessageCenter* center = view()->messageCenter();
    ASSERT_NE(center, nullptr);
    const QString key = center->rowKeys().front();
    for (const auto& [name, modifiers, keyPressed] :
         {std::tuple{"Escape", Qt::KeyboardModifiers(Qt::NoModifier), Qt::Key_Escape},
          std::tuple{"Alt+Left", Qt::KeyboardModifiers(Qt::AltModifier), Qt::Key_Left}}) {
        SCOPED_TRACE(name);
        press(center->rowFor(key));
        settle();
        ASSERT_NE(center->detail(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), center->detail()->backButton()) << "opening focuses the way back";
        center->detail()->backButton()->setFocus(Qt::OtherFocusReason);
        keyClick(keyPressed, modifiers);
        EXPECT_EQ(center->viewKey(), "list");
        EXPECT_EQ(QApplication::focusWidget(), center->rowFor(key));
        EXPECT_EQ(shell->window().surface(), ShellSurface::inbox);
    }
    // In the list Escape is the frame's: back through the window's history.
    keyClick(Qt::Key_Escape);
    EXPECT_EQ(shell->window().surface(), ShellSurface::home);
}

TEST_F(ShellInPlaceTest, TheInboxPageAndItsScrollBarEndInsideTheWindow) {
    for (int i = 0; i < 40; ++i) list.append(notice(QStringLiteral("Backup %1 of your documents finished.").arg(i), 1700000000 - i * 3600));
    listChanged.send(true);
    settle();
    for (const QSize size : {QSize(960, 660), QSize(620, 660), QSize(620, 480)}) {
        SCOPED_TRACE(size.width() * 10000 + size.height());
        window.resize(size);
        open(ShellSurface::inbox);
        MessageCenter* center = view()->messageCenter();
        ASSERT_NE(center, nullptr);
        const QRect page(center->mapTo(&window, QPoint(0, 0)), center->size());
        EXPECT_LE(page.bottom(), window.height() - 1);
        QScrollBar* bar = nullptr;
        for (QScrollArea* area : center->findChildren<QScrollArea*>()) {
            if (area->isVisibleTo(center)) bar = area->verticalScrollBar();
        }
        ASSERT_NE(bar, nullptr);
        ASSERT_GT(bar->maximum(), 0) << "40 rows overflow the page";
        const QRect track(bar->mapTo(&window, QPoint(0, 0)), bar->size());
        EXPECT_LE(track.bottom(), window.height() - 1);
        shell->close();
        settle();
    }
}

}  // namespace
