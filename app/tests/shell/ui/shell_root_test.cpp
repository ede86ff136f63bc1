// The shell window's content: the morph view's cross-fade on stepped animation time, the window
// frame's slide, and the root and its views against the real window controller over a fake
// window port, with every control pressed against recording actions.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/platform/macos/appearance.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_root.h"
#include "app/shell/app/shell_routes.h"
#include "app/shell/ui/screens/protection_home.h"
#include "app/shell/ui/components/main_frame.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/status_parts.h"
#include "app/shell/ui/screens/main_window.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/shell/ui/screens/shell_window_frame.h"
#include "app/shell/ui/screens/tray_flyout.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tools/inbox_fixture.h"
#include "app/tools/immediate_shell_window_port.h"

using namespace std::chrono_literals;

namespace {

// --- helpers ------------------------------------------------------------------------------------------

void pump() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

void step(std::chrono::milliseconds span) {
    ItsmAnimationClock::advance(span);
    pump();
}

QString nameOf(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node != nullptr ? node->text(QAccessible::Name) : QString();
}

// The visible control below `root` whose accessible name starts with `name`.
QWidget* control(QWidget* root, const QString& name) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->isVisibleTo(root) && dynamic_cast<ItsmPressable*>(widget) != nullptr && nameOf(widget).startsWith(name)) return widget;
    }
    return nullptr;
}

void press(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    pump();
}

template <typename T>
T* find(QWidget* root) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<T*>(widget)) return found;
    }
    return nullptr;
}

// A morph-view source that makes a plain widget once and counts its updates.
struct Plain {
    QString name;
    int made = 0;
    int updated = 0;
    ShellMorphSource source() {
        return [this](QWidget* existing) -> QWidget* {
            if (existing != nullptr && existing->objectName() == name) {
                ++updated;
                return existing;
            }
            ++made;
            auto* widget = new QWidget;
            widget->setObjectName(name);
            widget->setFocusPolicy(Qt::StrongFocus);
            return widget;
        };
    }
};

ShellMorph morph(ShellSurface from, ShellSurface to, qint64 id, std::chrono::milliseconds duration = 240ms) {
    ShellMorph m;
    m.openSerial = 1;
    m.from = from;
    m.to = to;
    m.fromSize = QSizeF(380, 300);
    m.toSize = QSizeF(620, 660);
    m.duration = duration;
    m.id = id;
    return m;
}

class AnimatedTest : public ::testing::Test {
protected:
    AnimatedTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~AnimatedTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    FakeAppearance appearance{AppearanceState{}};
};

// --- morph view ---------------------------------------------------------------------------------------

TEST(ShellMorphCurves, OpacitiesAtTheMarks) {
    struct Row {
        double t;
        double in;   // -1: strictly between 0 and 1
        double out;
    };
    for (const Row& row : {Row{0, 0, 1}, Row{0.25, 0, -1}, Row{0.4, -1, 0}, Row{1, 1, 0}}) {
        SCOPED_TRACE(row.t);
        const double in = ShellMorphView::inOpacity(row.t);
        const double out = ShellMorphView::outOpacity(row.t);
        if (row.in < 0) {
            EXPECT_GT(in, 0);
            EXPECT_LT(in, 1);
        } else {
            EXPECT_DOUBLE_EQ(in, row.in);
        }
        if (row.out < 0) {
            EXPECT_GT(out, 0);
            EXPECT_LT(out, 1);
        } else {
            EXPECT_DOUBLE_EQ(out, row.out);
        }
    }
    // Out of range clamps; both move one way only.
    EXPECT_DOUBLE_EQ(ShellMorphView::inOpacity(-1), 0);
    EXPECT_DOUBLE_EQ(ShellMorphView::outOpacity(2), 0);
    for (double t = 0; t < 1; t += 0.05) {
        EXPECT_LE(ShellMorphView::inOpacity(t), ShellMorphView::inOpacity(t + 0.05) + 1e-9);
        EXPECT_GE(ShellMorphView::outOpacity(t), ShellMorphView::outOpacity(t + 0.05) - 1e-9);
    }
}

using ShellMorphViewTest = AnimatedTest;

TEST_F(ShellMorphViewTest, WithoutAMorphOnlyTheLiveViewFillsTheWindowOpaque) {
    ShellMorphView view;
    view.resize(380, 500);
    Plain flyout{QStringLiteral("flyout")};
    view.setInputs(std::nullopt, ShellSurface::flyout, flyout.source(), {}, Qt::AlignBottom | Qt::AlignRight);
    view.show();
    pump();
    ASSERT_EQ(view.morphSlots().size(), 1u);
    _MorphSlot* slot = view.entering();
    EXPECT_EQ(slot->key(), "flyout");
    EXPECT_DOUBLE_EQ(slot->opacity(), 1);
    EXPECT_FALSE(slot->pictured());
    EXPECT_EQ(slot->view()->geometry(), QRect(0, 0, 380, 500));
    EXPECT_DOUBLE_EQ(view.value(), 1);
}

TEST_F(ShellMorphViewTest, TheOldSurfaceIsGoneAtPointFourAndTheNewOneStillHiddenAtAQuarter) {
    ShellMorphView view;
    view.resize(620, 660);
    Plain flyout{QStringLiteral("flyout")};
    Plain main{QStringLiteral("main")};
    view.setInputs(std::nullopt, ShellSurface::flyout, flyout.source(), {}, Qt::AlignBottom | Qt::AlignRight);
    view.show();
    pump();
    QWidget* flyoutView = view.liveView();
    flyoutView->setFocus();
    pump();

    view.setInputs(morph(ShellSurface::flyout, ShellSurface::home, 1), ShellSurface::home, main.source(), flyout.source(),
                   Qt::AlignBottom | Qt::AlignRight);
    ASSERT_EQ(view.morphSlots().size(), 2u);
    _MorphSlot* leaving = view.leaving();
    _MorphSlot* entering = view.entering();
    // The leaving slot keeps the old widget, as a picture only.
    EXPECT_EQ(leaving->view(), flyoutView);
    EXPECT_EQ(flyout.updated, 1);
    EXPECT_TRUE(leaving->leaving());
    EXPECT_TRUE(leaving->pictured());
    EXPECT_FALSE(flyoutView->isVisible());
    EXPECT_FALSE(flyoutView->hasFocus());
    EXPECT_TRUE(leaving->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Each laid out at its own size, by the alignment.
    EXPECT_EQ(flyoutView->geometry(), QRect(240, 360, 380, 300));
    EXPECT_EQ(entering->view()->geometry(), QRect(0, 0, 620, 660));
    EXPECT_TRUE(entering->pictured());

    step(60ms);  // t = 0.25
    EXPECT_NEAR(view.value(), 0.25, 1e-9);
    EXPECT_DOUBLE_EQ(entering->opacity(), 0);
    EXPECT_GT(leaving->opacity(), 0);
    step(36ms);  // t = 0.4
    EXPECT_NEAR(view.value(), 0.4, 1e-9);
    EXPECT_DOUBLE_EQ(leaving->opacity(), 0);
    EXPECT_GT(entering->opacity(), 0);
    step(200ms);
    EXPECT_FALSE(view.running());
    EXPECT_FALSE(entering->pictured());
    EXPECT_TRUE(entering->view()->mask().isEmpty());
    EXPECT_DOUBLE_EQ(entering->opacity(), 1);

    // The controller ends the morph: the leaving slot goes.
    view.setInputs(std::nullopt, ShellSurface::home, main.source(), {}, Qt::AlignBottom | Qt::AlignRight);
    pump();
    EXPECT_EQ(view.morphSlots().size(), 1u);
    EXPECT_EQ(main.made, 1);
}

TEST_F(ShellMorphViewTest, MainPagesShareOneSlotAndANewMorphRestartsFromZero) {
    ShellMorphView view;
    view.resize(620, 660);
    Plain main{QStringLiteral("main")};
    view.setInputs(std::nullopt, ShellSurface::home, main.source(), {}, Qt::AlignBottom | Qt::AlignRight);
    QWidget* first = view.liveView();
    view.setInputs(std::nullopt, ShellSurface::inbox, main.source(), {}, Qt::AlignBottom | Qt::AlignRight);
    EXPECT_EQ(view.liveView(), first);
    EXPECT_EQ(main.made, 1);
    EXPECT_EQ(ShellMorphView::slotKey(ShellSurface::about), "main");
    EXPECT_EQ(ShellMorphView::slotKey(ShellSurface::secureAccess), "secureAccess");

    Plain flyout{QStringLiteral("flyout")};
    view.setInputs(morph(ShellSurface::home, ShellSurface::flyout, 7), ShellSurface::flyout, flyout.source(), main.source(),
                   Qt::AlignBottom | Qt::AlignRight);
    step(96ms);
    EXPECT_NEAR(view.value(), 0.4, 1e-9);
    view.setInputs(morph(ShellSurface::home, ShellSurface::flyout, 8, 200ms), ShellSurface::flyout, flyout.source(), main.source(),
                   Qt::AlignBottom | Qt::AlignRight);
    EXPECT_NEAR(view.value(), 0, 1e-9);
    step(100ms);
    EXPECT_NEAR(view.value(), 0.5, 1e-9);
}

// --- root and views ---------------------------------------------------------------------------------

ShellData sampleData() {
    ShellData data;
    data.summary.fromPolicy = true;
    data.snapshot.capabilities = {{Capability::deviceControl, true}};
    data.inbox = InboxFixture::headline();
    data.now = InboxFixture::now();
    data.device.name = QStringLiteral("ana-mbp");
    data.device.organisation = QStringLiteral("Northwind");
    return data;
}

class ShellRootTest : public AnimatedTest {
protected:
    ShellRootTest() {
        controller.nextFrame = [] { return readyFuture(); };
        controller.reducedMotion = [] { return true; };
        actions.openPage = [this](ShellSurface s) { record(QStringLiteral("openPage ") + valueName(s)); };
        actions.openInbox = [this] { record(QStringLiteral("openInbox")); };
        actions.openAbout = [this] { record(QStringLiteral("openAbout")); };
        actions.openSecureAccess = [this] { record(QStringLiteral("openSecureAccess")); };
        actions.close = [this] { record(QStringLiteral("close")); };
        actions.back = [this] { record(QStringLiteral("back")); };
        actions.backToFlyout = [this] { record(QStringLiteral("backToFlyout")); };
        actions.connect = [this] { record(QStringLiteral("connect")); };
        actions.markRead = [this](const QStringList& ids) { record(QStringLiteral("markRead ") + ids.join(',')); };
        actions.clearMessages = [this] { record(QStringLiteral("clearMessages")); };
        actions.openCampaign = [this](const InboxItem& item) { record(QStringLiteral("openCampaign ") + item.id); };
        actions.closeCampaign = [this] { record(QStringLiteral("closeCampaign")); };
        actions.copy = [this](const QString&) { record(QStringLiteral("copy")); };
        actions.openLink = [this](const QUrl& url) { record(QStringLiteral("openLink ") + url.toString()); };
        actions.openWebsite = [this] { record(QStringLiteral("openWebsite")); };
        actions.measured = [this](ShellSurface s, double h) { measures << QStringLiteral("%1 %2").arg(valueName(s)).arg(h); };
    }
    void record(const QString& what) { calls << what; }
    std::unique_ptr<ShellRootHost> makeRoot(QSize size = QSize(380, 600)) {
        auto root = std::make_unique<ShellRootHost>(data, controller, actions);
        root->resize(size);
        root->show();
        pump();
        return root;
    }
    void open(ShellSurface surface) {
        controller.open(surface);
        waitUntil([&] { return controller.idle(); });
        pump();
    }
    ShellView* live(ShellRootHost& root) {
        root.rebuild();
        pump();
        return root.liveView();
    }

    ImmediateShellWindowPort port{ShellWorkArea{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1015), std::nullopt, {}}};
    ShellWindowController controller{port};
    Observable<std::optional<ShellData>> data{std::nullopt};
    ShellActions actions;
    QStringList calls;
    QStringList measures;
};

TEST_F(ShellRootTest, TheWindowIsEmptyBeforeTheFirstShellData) {
    auto root = makeRoot();
    EXPECT_EQ(root->frame(), nullptr);
    EXPECT_EQ(root->liveView(), nullptr);
    EXPECT_TRUE(root->findChildren<QWidget*>().isEmpty());
    data.set(sampleData());
    pump();
    ASSERT_NE(root->frame(), nullptr);
    ASSERT_NE(root->liveView(), nullptr);
    EXPECT_NE(find<ShellMainFlyout>(root->liveView()), nullptr);
}

TEST_F(ShellRootTest, ContentAndSlideFollowTheTaskbarEdge) {
    struct Row {
        const char* edge;
        QRectF work;  // display 0,0 1920x1080
        Qt::Alignment alignment;
        QPointF offset;
        QPointF anchor;
    };
    const std::vector<Row> rows{
        {"bottom", QRectF(0, 0, 1920, 1040), Qt::AlignBottom | Qt::AlignRight, QPointF(0, 1), QPointF(1, 1)},
        {"top", QRectF(0, 40, 1920, 1040), Qt::AlignTop | Qt::AlignRight, QPointF(0, -1), QPointF(1, 0)},
        {"left", QRectF(60, 0, 1860, 1080), Qt::AlignBottom | Qt::AlignLeft, QPointF(-1, 0), QPointF(0, 1)},
        {"right", QRectF(0, 0, 1860, 1080), Qt::AlignBottom | Qt::AlignRight, QPointF(1, 0), QPointF(1, 1)},
    };
    data.set(sampleData());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.edge);
        port.area = ShellWorkArea{QRectF(0, 0, 1920, 1080), row.work, std::nullopt, {}};
        auto root = makeRoot();
        open(ShellSurface::flyout);
        root->rebuild();
        pump();
        EXPECT_EQ(valueName(shellTaskbarEdge(controller)), row.edge);
        EXPECT_EQ(root->alignment(), row.alignment);
        EXPECT_EQ(root->frame()->slide().offset, row.offset);
        EXPECT_EQ(root->frame()->slide().anchor, row.anchor);
        EXPECT_EQ(root->liveView()->inputs().alignment, row.alignment);
        controller.close();
        waitUntil([&] { return controller.idle(); });
    }
}

TEST_F(ShellRootTest, TheRailListsOnlyWhatIsOnWithItsNouns) {
    ShellData off = sampleData();
    std::vector<ShellNavItem> items = shellRailItems(off);
    QStringList labels;
    for (const ShellNavItem& item : items) labels << item.label;
    EXPECT_EQ(labels, QStringList({"Home", "Inbox", "About"}));
    EXPECT_EQ(items[1].count, off.inbox.attentionCountIn(InboxFilter::all));
    EXPECT_EQ(items[1].noun, "waiting");

    ShellData on = sampleData();
    on.supportEnabled = true;
    on.supportUnread = 1;
    on.ztna.phase = ZtnaPhase::connected;
    items = shellRailItems(on);
    labels.clear();
    for (const ShellNavItem& item : items) labels << item.label;
    EXPECT_EQ(labels, QStringList({"Home", "Inbox", "Support", "Secure access", "About"}));
    EXPECT_EQ(items[2].semanticLabel(), "Support, 1 new reply");
    on.supportUnread = 3;
    EXPECT_EQ(shellRailItems(on)[2].semanticLabel(), "Support, 3 new replies");
    on.inbox = InboxModel({InboxFixture::usbBlocked(QStringLiteral("u1"), 5, true)}, true, true);
    EXPECT_EQ(shellRailItems(on)[1].semanticLabel(), "Inbox, 1 waiting");
}

TEST_F(ShellRootTest, FlyoutToHomeSwapsViewsAndHomeToInboxKeepsTheMainWindow) {
    data.set(sampleData());
    auto root = makeRoot(QSize(620, 660));
    open(ShellSurface::flyout);
    ShellView* flyout = live(*root);
    ASSERT_NE(flyout, nullptr);
    EXPECT_TRUE(flyout->isFlyoutFamily());

    open(ShellSurface::home);
    ShellView* home = live(*root);
    EXPECT_NE(home, flyout);
    ASSERT_NE(home->mainWindow(), nullptr);
    ShellMainWindow* window = home->mainWindow();
    window->_toggle();  // rail state the page change must keep
    const bool expanded = window->expanded();
    EXPECT_EQ(window->frame()->titleLabel()->text(), "Varn · Home");

    open(ShellSurface::inbox);
    ShellView* inbox = live(*root);
    EXPECT_EQ(inbox, home);
    EXPECT_EQ(inbox->mainWindow(), window);
    EXPECT_EQ(window->expanded(), expanded);
    EXPECT_EQ(window->frame()->titleLabel()->text(), "Varn · Inbox");
    EXPECT_NE(inbox->messageCenter(), nullptr);
}

TEST_F(ShellRootTest, ANewInboxSerialResetsTheListAndAClosedCampaignShowsIt) {
    data.set(sampleData());
    auto root = makeRoot(QSize(620, 660));
    open(ShellSurface::inbox);
    ShellView* view = live(*root);
    MessageCenter* first = view->messageCenter();
    ASSERT_NE(first, nullptr);
    first->setFilter(InboxFilter::security);
    // A rebuild with the same arguments keeps the list and its state.
    ShellData changed = sampleData();
    changed.now = changed.now.addSecs(60);
    data.set(changed);
    live(*root);
    EXPECT_EQ(view->messageCenter(), first);
    EXPECT_EQ(first->filter(), InboxFilter::security);
    // Opened again from outside: a fresh list.
    ShellLaunch launch;
    controller.open(ShellSurface::inbox, launch);
    waitUntil([&] { return controller.idle(); });
    live(*root);
    step(1000ms);
    ASSERT_NE(view->messageCenter(), nullptr);
    EXPECT_NE(view->messageCenter(), first);
    EXPECT_EQ(view->messageCenter()->filter(), InboxFilter::all);
    // A campaign id the engine does not hold (or none running) shows the list.
    ShellData campaign = sampleData();
    campaign.openCampaignId = QStringLiteral("c-gone");
    data.set(campaign);
    live(*root);
    EXPECT_NE(view->messageCenter(), nullptr);
}

TEST_F(ShellRootTest, AStableFlyoutHeightIsReportedOnce) {
    data.set(sampleData());
    auto root = makeRoot();
    open(ShellSurface::flyout);
    live(*root);
    waitUntil([&] { return !measures.isEmpty(); });
    const QStringList first = measures;
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(first[0].startsWith("flyout "));
    for (int i = 0; i < 3; ++i) {
        ShellData same = sampleData();
        same.now = same.now.addSecs(i + 1);
        data.set(same);
        live(*root);
        step(500ms);
    }
    EXPECT_EQ(measures, first);
}

TEST_F(ShellRootTest, EveryFlyoutControlCallsItsAction) {
    ShellData d = sampleData();
    d.ztna = ZtnaState::fromServiceStatus(QStringLiteral("Disconnected"), std::nullopt, true, std::nullopt, QStringLiteral("ana"),
                                          ZtnaTraffic{}, std::nullopt, false);
    data.set(d);
    auto root = makeRoot(QSize(380, 700));
    open(ShellSurface::flyout);
    ShellView* view = live(*root);
    step(1000ms);
    struct Row {
        const char* control;
        const char* action;
    };
    for (const Row& row : {Row{"Inbox", "openInbox"}, Row{"Open Varn", "openPage home"}, Row{"About Varn and device info", "openAbout"},
                           Row{"Secure access", "openSecureAccess"}}) {
        SCOPED_TRACE(row.control);
        calls.clear();
        press(control(view, QString::fromUtf8(row.control)));
        EXPECT_EQ(calls, QStringList({QString::fromUtf8(row.action)}));
    }
    // Escape in the flyout dismisses the card: the window closes.
    calls.clear();
    QWidget* first = view->focusKeeper()->firstControl();
    ASSERT_NE(first, nullptr);
    QTest::keyClick(first, Qt::Key_Escape);
    pump();
    EXPECT_EQ(calls, QStringList({"close"}));
}

TEST_F(ShellRootTest, EveryMainWindowControlCallsItsAction) {
    ShellData d = sampleData();
    d.ztna.phase = ZtnaPhase::connected;
    data.set(d);
    auto root = makeRoot(QSize(960, 660));
    open(ShellSurface::inbox);
    ShellView* view = live(*root);
    step(1000ms);
    ShellMainWindow* window = view->mainWindow();
    ASSERT_NE(window, nullptr);
    struct Row {
        ShellSurface item;
        const char* action;
    };
    for (const Row& row : {Row{ShellSurface::home, "openPage home"}, Row{ShellSurface::access, "openPage access"},
                           Row{ShellSurface::about, "openPage about"}}) {
        SCOPED_TRACE(row.action);
        calls.clear();
        _RailItem* item = nullptr;
        for (_RailItem* at : window->rail()->items()) {
            if (at->item().id == row.item) item = at;
        }
        press(item);
        EXPECT_EQ(calls, QStringList({QString::fromUtf8(row.action)}));
    }
    calls.clear();
    press(window->frame()->closeButton());
    EXPECT_EQ(calls, QStringList({"close"}));
    calls.clear();
    press(view->messageCenter()->clearButton());
    EXPECT_EQ(calls, QStringList({"clearMessages"}));
    calls.clear();
    press(view->messageCenter()->markAllButton());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].startsWith("markRead "));

    open(ShellSurface::about);
    live(*root);
    step(1000ms);
    calls.clear();
    press(control(view, QStringLiteral("Copy diagnostic info")));
    EXPECT_EQ(calls, QStringList({"copy"}));
}

// The support page follows its centre by itself: a change of the shell's data that the page does
// not take (the rail's unread count, once a request was read) keeps it, with the request a launch
// opened; the device's name or the cloud link going offline build it again.
TEST_F(ShellRootTest, TheSupportPageIsBuiltAgainOnlyForWhatItTakesFromTheShellData) {
    int builds = 0;
    ShellRoutes::register_(QStringLiteral("support"), [&builds](QWidget*, const ShellPageContext&) -> QWidget* {
        ++builds;
        return new QWidget;
    });
    ShellData d = sampleData();
    d.supportEnabled = true;
    d.supportUnread = 1;
    data.set(d);
    auto root = makeRoot(QSize(620, 660));
    open(ShellSurface::support);
    ShellView* view = live(*root);
    QWidget* page = view->page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(builds, 1);

    struct Row {
        const char* change;
        std::function<void(ShellData&)> apply;
        bool buildsAgain;
    };
    const std::vector<Row> rows = {
        {"the unread count", [](ShellData& x) { x.supportUnread = 0; }, false},
        {"the time only", [](ShellData& x) { x.now = x.now.addSecs(30); }, false},
        {"the device's name", [](ShellData& x) { x.device.name = QStringLiteral("Another Mac"); }, true},
        {"the cloud link offline", [](ShellData& x) { x.snapshot.cloud.state = CloudLinkState::offline; }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        const int before = builds;
        row.apply(d);
        data.set(d);
        pump();
        EXPECT_EQ(builds, before + (row.buildsAgain ? 1 : 0));
        if (!row.buildsAgain) {
            EXPECT_EQ(view->page(), page);
        }
        page = view->page();
    }
    ShellRoutes::register_(QStringLiteral("support"), {});
}

TEST_F(ShellRootTest, RegisteredRoutesGiveTheSupportAndFeaturePages) {
    QStringList asked;
    ShellRoutes::register_(QStringLiteral("support"), [&asked](QWidget*, const ShellPageContext& context) -> QWidget* {
        asked << QStringLiteral("support %1").arg(context.data != nullptr && context.data->supportEnabled);
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("support-page"));
        return page;
    });
    ShellRoutes::register_(ShellRoutes::protection(ProtectionFeature::deviceControl),
                           [&asked](QWidget*, const ShellPageContext& context) -> QWidget* {
                               asked << QStringLiteral("deviceControl %1").arg(static_cast<bool>(context.back));
                               auto* page = new QWidget;
                               page->setObjectName(QStringLiteral("device-page"));
                               return page;
                           });
    ShellData d = sampleData();
    d.supportEnabled = true;
    d.summary.features.push_back(FeaturePolicy{ProtectionFeature::deviceControl, std::nullopt, {}, false});
    data.set(d);
    auto root = makeRoot(QSize(620, 660));
    open(ShellSurface::support);
    ShellView* view = live(*root);
    ASSERT_NE(view->page(), nullptr);
    EXPECT_EQ(view->page()->objectName(), "support-page");
    open(ShellSurface::home);
    live(*root);
    auto* home = dynamic_cast<ProtectionHome*>(view->page());
    ASSERT_NE(home, nullptr);
    home->_openFeature(ProtectionFeature::deviceControl);
    pump();
    EXPECT_EQ(asked, QStringList({"support 1", "deviceControl 1"}));
    ShellRoutes::register_(QStringLiteral("support"), {});
    ShellRoutes::register_(ShellRoutes::protection(ProtectionFeature::deviceControl), {});
    // Nothing registered: an empty support page.
    open(ShellSurface::support);
    live(*root);
    ASSERT_NE(view->page(), nullptr);
    EXPECT_TRUE(view->page()->findChildren<QWidget*>().isEmpty());
}

}  // namespace
