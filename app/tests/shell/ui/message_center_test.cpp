#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/shell/ui/components/empty_state.h"
#include "app/shell/ui/components/inbox_row.h"
#include "app/shell/ui/components/row_column.h"
#include "app/shell/ui/components/selector_bar.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/screens/inbox_detail.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tools/inbox_fixture.h"

namespace {

using namespace std::chrono_literals;

// A stand-in for the shell: it owns the inbox, applies the page's actions to it and hands the
// page the rebuilt model, as the coordinator does.
class Shell {
public:
    explicit Shell(QList<InboxItem> items, bool security = true) : items_(std::move(items)), security_(security) {}

    MessageCenterInputs inputs(InboxFilter filter = InboxFilter::all, std::optional<QString> openId = std::nullopt, int width = 620) {
        MessageCenterInputs in;
        in.model = model();
        in.now = InboxFixture::now();
        in.format = InboxFixture::format();
        in.organisation = QStringLiteral("Northwind");
        in.initialFilter = filter;
        in.openId = std::move(openId);
        in.width = width;
        in.height = 660;
        in.callbacks.markRead = [this](const QStringList& ids) {
            markReadCalls.push_back(ids);
            for (InboxItem& item : items_) {
                if (ids.contains(item.id)) item.unread = false;
            }
            publish();
        };
        in.callbacks.clearMessages = [this] {
            ++clears;
            items_.erase(std::remove_if(items_.begin(), items_.end(), [](const InboxItem& item) { return item.kind != InboxKind::campaign; }),
                         items_.end());
            publish();
        };
        return in;
    }
    InboxModel model() const { return InboxModel(items_, true, security_); }
    void set(QList<InboxItem> items) {
        items_ = std::move(items);
        publish();
    }
    void publish() {
        if (page == nullptr) return;
        MessageCenterInputs in = inputs();
        MessageCenterInputs now = page->inputs();
        now.model = in.model;
        page->setInputs(now);
    }

    QPointer<MessageCenter> page;
    std::vector<QStringList> markReadCalls;
    int clears = 0;
    QList<InboxItem> items_;
    bool security_;
};

class MessageCenterTest : public ::testing::Test {
protected:
    MessageCenterTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~MessageCenterTest() override {
        page.reset();
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    MessageCenter& show(Shell& shell, MessageCenterInputs in) {
        page = std::make_unique<MessageCenter>(std::move(in));
        shell.page = page.get();
        page->resize(page->inputs().width, 660);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        page->activateWindow();
        settle();
        return *page;
    }
    // Lets the frame pass: animations finish and queued focus moves run.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            ItsmAnimationClock::advance(500ms);
            QApplication::processEvents();
        }
    }
    std::vector<QString> tabLabels(MessageCenter& center) {
        std::vector<QString> labels;
        for (int at = 0; at < center.filterBar()->count(); ++at) labels.push_back(center.filterBar()->tab(at)->tab().label);
        return labels;
    }

    FakeAppearance appearance{AppearanceState{}};
    std::unique_ptr<MessageCenter> page;
};

TEST_F(MessageCenterTest, HeadlineInboxListsItsSectionsAndFilterCounts) {
    Shell shell(InboxFixture::headlineItems());
    MessageCenter& center = show(shell, shell.inputs());
    EXPECT_EQ(center.viewKey(), "list");
    EXPECT_EQ(center.subtitle()->text(), "Messages from Northwind IT and security events on this device.");
    EXPECT_EQ(tabLabels(center), (std::vector<QString>{"All", "Campaigns", "Security", "System"}));
    QAccessibleInterface* all = QAccessible::queryAccessibleInterface(center.filterBar()->tab(0));
    EXPECT_EQ(all->text(QAccessible::Name), "All, 4 waiting");
    EXPECT_EQ(center.rowKeys().size(), 5);
    ASSERT_NE(center.rowFor("group:usbBlocked:usb-1"), nullptr);
    EXPECT_EQ(center.rowFor("group:usbBlocked:usb-1")->title(), "3 USB devices blocked today");
    EXPECT_EQ(center.rowFor("sys-1")->metaLine(), "Varn · 3 times · 1:00 PM");
    EXPECT_EQ(center.rowFor("group:usbBlocked:usb-1")->objectName(), "inbox-row-group:usbBlocked:usb-1");
    EXPECT_FALSE(center.actionsUnderHeading());
    EXPECT_TRUE(center.clearButton()->isVisible());
    EXPECT_TRUE(center.markAllButton()->isVisible());
}

TEST_F(MessageCenterTest, SubtitleNamesTheOrganisationOrTheItTeam) {
    const InboxModel security(InboxFixture::headlineItems(), true, true);
    const InboxModel noSecurity({InboxFixture::system(QStringLiteral("s"), 1, 1)}, true, false);
    EXPECT_EQ(MessageCenter::subtitleFor(security, std::nullopt), "Messages from your IT team and security events on this device.");
    EXPECT_EQ(MessageCenter::subtitleFor(noSecurity, QStringLiteral("Contoso")), "Messages from Contoso IT and from Varn on this device.");
    EXPECT_EQ(MessageCenter::subtitleFor(noSecurity, QStringLiteral("  ")), "Messages from your IT team and from Varn on this device.");
}

TEST_F(MessageCenterTest, ASecurityFilterTheModelNoLongerOffersFallsBackToAll) {
    Shell shell({InboxFixture::usbBlocked(QStringLiteral("u"), 5, true), InboxFixture::system(QStringLiteral("s"), 5, 1)}, false);
    MessageCenter& center = show(shell, shell.inputs(InboxFilter::security));
    EXPECT_EQ(center.filter(), InboxFilter::security);
    shell.set({InboxFixture::system(QStringLiteral("s"), 5, 1)});
    EXPECT_EQ(center.filter(), InboxFilter::all);
    EXPECT_EQ(tabLabels(center), (std::vector<QString>{"All", "Campaigns", "System"}));
    EXPECT_TRUE(center.filterBar()->tab(0)->tabSelected());
}

TEST_F(MessageCenterTest, ClearAppearsWithTheFirstNoticeAndClearsThem) {
    Shell shell({InboxFixture::campaign(QStringLiteral("c"), QStringLiteral("T"), CampaignType::poll, std::nullopt,
                                        CampaignProgress::completed, 5, false)});
    MessageCenter& center = show(shell, shell.inputs());
    EXPECT_FALSE(center.clearButton()->isVisible());
    QList<InboxItem> items = shell.items_;
    items.append(InboxFixture::system(QStringLiteral("s"), 5, 1));
    shell.set(items);
    ASSERT_TRUE(center.clearButton()->isVisible());
    QTest::mouseClick(center.clearButton(), Qt::LeftButton);
    EXPECT_EQ(shell.clears, 1);
    EXPECT_FALSE(center.clearButton()->isVisible());
}

TEST_F(MessageCenterTest, MarkAllAsReadMarksOnlyTheCurrentFilter) {
    Shell shell(InboxFixture::headlineItems());
    MessageCenter& center = show(shell, shell.inputs(InboxFilter::security));
    ASSERT_TRUE(center.markAllButton()->isVisible());
    QTest::mouseClick(center.markAllButton(), Qt::LeftButton);
    ASSERT_EQ(shell.markReadCalls.size(), 1U);
    EXPECT_EQ(shell.markReadCalls[0], (QStringList{"usb-3", "usb-2"}));
    EXPECT_FALSE(center.markAllButton()->isVisible());
    // Another filter still has unread items.
    center.setFilter(InboxFilter::campaigns);
    EXPECT_TRUE(center.markAllButton()->isVisible());
}

TEST_F(MessageCenterTest, OpeningAGroupMarksItReadOnceAndEscapeReturnsToItsRow) {
    QList<InboxItem> items{InboxFixture::usbBlocked(QStringLiteral("u3"), 10, true), InboxFixture::usbBlocked(QStringLiteral("u2"), 20, true),
                           InboxFixture::usbBlocked(QStringLiteral("u1"), 30, true), InboxFixture::system(QStringLiteral("s"), 5, 1)};
    Shell shell(items);
    MessageCenter& center = show(shell, shell.inputs());
    InboxRow* row = center.rowFor("group:usbBlocked:u1");
    ASSERT_NE(row, nullptr);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_EQ(shell.markReadCalls.size(), 1U);
    EXPECT_EQ(shell.markReadCalls[0], (QStringList{"u3", "u2", "u1"}));
    EXPECT_EQ(center.viewKey(), "detail:u3");
    settle();
    ASSERT_NE(center.detail(), nullptr);
    EXPECT_TRUE(center.detail()->groupMode());
    EXPECT_EQ(QApplication::focusWidget(), center.detail()->backButton());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "inbox-back");

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(center.viewKey(), "list");
    settle();
    EXPECT_EQ(QApplication::focusWidget(), center.rowFor("group:usbBlocked:u1"));
    EXPECT_EQ(shell.markReadCalls.size(), 1U);

    // Alt+Left goes back too; Escape in the list is left to the shell.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    EXPECT_EQ(center.viewKey(), "detail:u3");
    EXPECT_EQ(shell.markReadCalls.size(), 1U);  // nothing unread any more
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(center.viewKey(), "list");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&center, &escape);
    EXPECT_FALSE(escape.isAccepted());
}

TEST_F(MessageCenterTest, AVanishedRowLosesItsFocusWidgetAfterTheFrame) {
    Shell shell({InboxFixture::system(QStringLiteral("a"), 5, 1), InboxFixture::usbBlocked(QStringLiteral("b"), 6, false)});
    MessageCenter& center = show(shell, shell.inputs());
    QPointer<InboxRow> gone = center.rowFor("b");
    ASSERT_FALSE(gone.isNull());
    shell.set({InboxFixture::system(QStringLiteral("a"), 5, 1)});
    EXPECT_EQ(center.rowFor("b"), nullptr);
    ASSERT_FALSE(gone.isNull());  // not during the build
    EXPECT_FALSE(gone->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_NE(center.rowFor("a"), nullptr);
}

TEST_F(MessageCenterTest, AnUnknownOpenIdLeavesTheListAndAKnownOneOpensItsEntryUnmarked) {
    Shell shell(InboxFixture::headlineItems());
    MessageCenter& unknown = show(shell, shell.inputs(InboxFilter::all, QStringLiteral("nope")));
    EXPECT_EQ(unknown.viewKey(), "list");
    MessageCenter& known = show(shell, shell.inputs(InboxFilter::all, QStringLiteral("usb-2")));
    EXPECT_EQ(known.viewKey(), "detail:usb-3");
    EXPECT_EQ(known.openIds(), (QStringList{"usb-3", "usb-2", "usb-1"}));
    EXPECT_TRUE(known.openRowKey().isEmpty());
    EXPECT_TRUE(shell.markReadCalls.empty());
}

TEST_F(MessageCenterTest, ADetailWhoseItemsVanishedShowsTheListUntilOneReturns) {
    Shell shell(InboxFixture::headlineItems());
    MessageCenter& center = show(shell, shell.inputs(InboxFilter::all, QStringLiteral("sys-1")));
    EXPECT_EQ(center.viewKey(), "detail:sys-1");
    const QList<InboxItem> all = shell.items_;
    QList<InboxItem> without = all;
    without.removeAt(3);
    shell.set(without);
    EXPECT_EQ(center.viewKey(), "list");
    shell.set(all);
    EXPECT_EQ(center.viewKey(), "detail:sys-1");
}

TEST_F(MessageCenterTest, ActionsMoveUnderTheHeadingFromTextScaleOnePointTwoFive) {
    Shell shell(InboxFixture::headlineItems());
    for (const auto& [scale, under] : std::vector<std::pair<double, bool>>{{1.2, false}, {1.25, true}}) {
        AppearanceState state;
        state.textScale = scale;
        appearance.set(state);
        MessageCenter& center = show(shell, shell.inputs());
        EXPECT_EQ(center.actionsUnderHeading(), under) << scale;
    }
    appearance.set(AppearanceState{});
    MessageCenter& compact = show(shell, shell.inputs(InboxFilter::all, std::nullopt, 420));
    EXPECT_TRUE(compact.actionsUnderHeading());
    EXPECT_EQ(compact.sideInset(), 16);
}

TEST_F(MessageCenterTest, TheEmptyStateIsAnnouncedAndOffersAllMessages) {
    static std::vector<QAccessible::Event>* sink = nullptr;
    std::vector<QAccessible::Event> events;
    sink = &events;
    QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (dynamic_cast<ShellEmptyState*>(event->object()) != nullptr) sink->push_back(event->type());
    });
    Shell shell({InboxFixture::system(QStringLiteral("s"), 5, 1)});
    MessageCenter& center = show(shell, shell.inputs(InboxFilter::security));
    ASSERT_NE(center.emptyState(), nullptr);
    EXPECT_EQ(center.emptyState()->title(), "No security events");
    EXPECT_EQ(std::count(events.begin(), events.end(), QAccessible::Alert), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), QAccessible::NameChanged), 1);
    auto* showAll = dynamic_cast<ItsmButton*>(center.emptyState()->action());
    ASSERT_NE(showAll, nullptr);
    EXPECT_EQ(showAll->label(), "Show all messages");
    QTest::mouseClick(showAll, Qt::LeftButton);
    EXPECT_EQ(center.filter(), InboxFilter::all);
    EXPECT_EQ(center.emptyState(), nullptr);
    QAccessible::installUpdateHandler(nullptr);

    Shell nothing({});
    MessageCenter& none = show(nothing, nothing.inputs());
    ASSERT_NE(none.emptyState(), nullptr);
    EXPECT_EQ(none.emptyState()->title(), "No messages");
    EXPECT_EQ(none.emptyState()->action(), nullptr);
}

TEST_F(MessageCenterTest, ALongInboxShowsItsFirstRowsAtOnceAndTheRestOnLaterTurns) {
    QList<InboxItem> items;
    for (int i = 0; i < 100; ++i) items.append(InboxFixture::system(QStringLiteral("s%1").arg(i), i, 1));
    for (InboxItem& item : items) item.title += u' ' + item.id;  // no repeats merged
    Shell shell(items);
    page = std::make_unique<MessageCenter>(shell.inputs(InboxFilter::system));
    EXPECT_EQ(page->rowKeys().size(), MessageCenter::kNewRowsPerTurn);
    QTRY_COMPARE(page->rowKeys().size(), 100);
    // A newer build takes over: the older one's pending rows are not added twice.
    shell.page = page.get();
    shell.set(items.mid(0, 50));
    QTRY_COMPARE(page->rowKeys().size(), 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->rowKeys().size(), 50);
}

// The rows' keys in the order Tab reaches them.
QStringList tabOrder(MessageCenter& center) {
    QStringList keys;
    QWidget* at = &center;
    do {
        at = at->nextInFocusChain();
        if (auto* row = dynamic_cast<InboxRow*>(at); row != nullptr && row->isVisibleTo(&center)) keys << row->entry().key();
    } while (at != &center);
    return keys;
}

QStringList displayOrder(const MessageCenter& center) {
    QStringList keys;
    for (const InboxSection& section : center.inputs().model.sections(center.filter(), center.inputs().now, center.inputs().format)) {
        for (const InboxEntry& entry : section.entries) keys << entry.key();
    }
    return keys;
}

TEST_F(MessageCenterTest, ATimeOnlyChangeMeasuresNoRowAndANewItemIsMeasuredAloneAndTabbedFirst) {
    QList<InboxItem> items;
    for (int i = 0; i < 60; ++i) items.append(InboxFixture::campaign(QStringLiteral("c%1").arg(i), QStringLiteral("Campaign %1").arg(i),
                                                                     CampaignType::notice, std::nullopt, CampaignProgress::completed, i * 3, false));
    Shell shell(items);
    MessageCenter& center = show(shell, shell.inputs());
    QTRY_COMPARE(center.rowKeys().size(), 60);
    settle();
    const QString first = displayOrder(center).front();
    const QString last = displayOrder(center).back();
    QPointer<InboxRow> top = center.rowFor(first);
    QPointer<InboxRow> bottom = center.rowFor(last);
    const int measured = center.list()->measures();

    // Five minutes later: rows in sight show the new time, the others take it when scrolled to.
    MessageCenterInputs later = center.inputs();
    later.now = later.now.addSecs(300);
    center.setInputs(later);
    settle();
    EXPECT_EQ(center.rowFor(first), top.data());
    // Only rows in sight (at most 11 on a 660 px page) whose text moved are measured again.
    EXPECT_LE(center.list()->measures() - measured, 11);
    EXPECT_EQ(top->now(), later.now);
    EXPECT_EQ(top->metaLine(), InboxRow::metaLineOf(top->entry(), later.now, later.format));
    EXPECT_NE(bottom->now(), later.now) << "out of sight";
    for (QScrollArea* area : center.findChildren<QScrollArea*>()) {
        if (area->isVisibleTo(&center)) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    }
    settle();
    EXPECT_EQ(bottom->now(), later.now);
    EXPECT_EQ(tabOrder(center), displayOrder(center));

    // A new campaign waiting for the user: its row and its section's label are measured, it is
    // reached first, and every other row stays the same widget.
    items.prepend(InboxFixture::campaign(QStringLiteral("new"), QStringLiteral("New policy"), CampaignType::poll, std::nullopt,
                                         CampaignProgress::needsAction, 0, true));
    const int before = center.list()->measures();
    shell.set(items);
    settle();
    EXPECT_LE(center.list()->measures() - before, 2);
    EXPECT_EQ(displayOrder(center).front(), "new");
    EXPECT_EQ(tabOrder(center).join(',').toStdString(), displayOrder(center).join(',').toStdString());
    EXPECT_EQ(center.rowFor(last), bottom.data());
}

TEST_F(MessageCenterTest, ChoosingATabWithTheMouseSetsTheFilter) {
    Shell shell(InboxFixture::headlineItems());
    MessageCenter& center = show(shell, shell.inputs());
    QTest::mouseClick(center.filterBar()->tab(3), Qt::LeftButton);
    EXPECT_EQ(center.filter(), InboxFilter::system);
    EXPECT_EQ(center.rowKeys(), QStringList{"sys-1"});
}

}  // namespace
