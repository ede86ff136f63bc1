// The host's toasts and tray under the offscreen platform, driven through the app's own ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/host/host_tray.h"
#include "app/host/overlay_toast_channel.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/window/overlay_toasts.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/shell/app/shell_tray.h"
#include "app/shell/model/tray.h"
#include "app/shell/data/support_notice.h"
#include "app/shell/data/support_wire.h"
#include "app/shell/data/support_toast.h"
#include "app/shell/model/security_toast.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/visual_order.h"
#include "app/tools/inbox_fixture.h"

namespace {

QStringList texts(QWidget* toast) {
    QStringList shown;
    for (const QLabel* label : toast->findChildren<QLabel*>()) {
        if (label->isVisibleTo(toast)) shown << label->text();
    }
    return shown;
}

class ToastHostTest : public ::testing::Test {
public:
    ToastHostTest() {
        setHostChannels(&channels);
        channels.setMethodHandler(channel_names::kOverlayToast, host);
        toasts.info = [this](const QString& line) { infos << line; };
    }
    ~ToastHostTest() override { setHostChannels(nullptr); }

    bool done(QFuture<bool> future) {
        EXPECT_TRUE(future.isFinished());
        return future.result();
    }
    bool show(const QString& tag, const QString& group, bool critical = false) {
        return done(toasts.show(tag, group, "Varn · Device control", "Title " + tag, "Body " + tag, "open=" + tag, critical));
    }

    HostChannels channels;
    QStringList hostLines;
    std::shared_ptr<OverlayToastChannel> host =
        std::make_shared<OverlayToastChannel>([this](const QString& line) { hostLines << line; });
    DeviceRemoval removal;
    OverlayToasts toasts{removal};
    QStringList infos;
};

TEST_F(ToastHostTest, ShowsReplacesRemovesAndClears) {
    ASSERT_TRUE(show("a", "varn-security", true));
    ASSERT_EQ(host->toasts().size(), 1u);
    QWidget* first = host->toasts()[0];
    EXPECT_EQ(texts(first), (QStringList{"Varn · Device control", "Title a", "Body a"}));
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(first->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_NE(first->findChild<QWidget*>("accent"), nullptr);  // critical
    for (const QLabel* label : first->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);

    ASSERT_TRUE(show("a", "varn-security"));  // the same tag replaces it
    ASSERT_EQ(host->toasts().size(), 1u);
    EXPECT_EQ(host->toasts()[0]->findChild<QWidget*>("accent"), nullptr);
    ASSERT_TRUE(show("b", "varn-security"));
    ASSERT_TRUE(show("s", "varn-system"));
    EXPECT_EQ(host->toasts().size(), 3u);
    // Stacked from the work area's corner, newest nearest to it, never overlapping.
    const std::vector<QWidget*> stack = host->toasts();
    EXPECT_FALSE(stack[0]->geometry().intersects(stack[1]->geometry()));
    EXPECT_FALSE(stack[1]->geometry().intersects(stack[2]->geometry()));

    ASSERT_TRUE(done(toasts.removeGroup("varn-security")));
    ASSERT_EQ(host->toasts().size(), 1u);
    EXPECT_EQ(texts(host->toasts()[0])[1], "Title s");
    ASSERT_TRUE(done(toasts.clear()));
    EXPECT_TRUE(host->toasts().empty());
    // One line per toast shown, updated and closed, naming its group and none of its texts.
    EXPECT_EQ(hostLines.filter(" shown").size(), 3);
    EXPECT_EQ(hostLines.filter(" updated").size(), 1);
    EXPECT_EQ(hostLines.filter(" closed").size(), 3);
    EXPECT_EQ(hostLines.last(), "Host toasts: a toast of group \"varn-system\" closed");
    EXPECT_TRUE(hostLines.filter("Title").isEmpty() && hostLines.filter("Body").isEmpty());
}

// Texts longer than the toast: each is fitted to the fixed width, within its line budget and
// ending in "…" where text was left out; the labels never overlap and stay inside the window,
// critical or not.
TEST_F(ToastHostTest, LongTextsAreFittedInsideTheToastWithoutOverlap) {
    QString title;
    while (title.size() < 300) title += QStringLiteral("Quarantined ");
    title = title.left(300);
    const QString address = QStringLiteral("https://files.example.com/") + QString(474, u'a');
    struct Row {
        const char* name;
        QString header, title, body;
        bool critical;
    };
    const Row rows[] = {
        {"long title, one-token body, critical", QString(120, u'H'), title, address, true},
        {"long title, one-token body", "Varn", title, address, false},
        {"short texts", "Varn", "Scan finished", "Nothing found.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(done(toasts.show("t", "varn-system", row.header, row.title, row.body, "action=inbox", row.critical)));
        QWidget* toast = host->toastTagged("t");
        ASSERT_NE(toast, nullptr);
        toast->show();
        toast->layout()->activate();
        const QList<QLabel*> labels = toast->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 3);
        const std::pair<QString, int> expected[] = {{row.header, 1}, {row.title, 3}, {row.body, 4}};
        QRect above;
        for (int i = 0; i < 3; ++i) {
            const QLabel* label = labels[i];
            const QStringList lines = label->text().split(u'\n');
            EXPECT_LE(lines.size(), expected[i].second) << i;
            const bool cut = expected[i].first.size() > 40;
            EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), cut) << i << ": " << label->text().toStdString();
            if (!cut) {
                EXPECT_EQ(label->text(), expected[i].first);
            }
            const QFontMetrics metrics(label->font());
            for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), label->width()) << i << ": " << line.toStdString();
            // Laid out whole, below the one before, inside the window.
            EXPECT_GE(label->height(), label->sizeHint().height()) << i;
            EXPECT_TRUE(toast->rect().contains(label->geometry())) << i;
            if (i > 0) {
                EXPECT_FALSE(label->geometry().intersects(above)) << i;
            }
            above = label->geometry();
        }
    }
}

TEST_F(ToastHostTest, AClickClosesTheToastAndCallsTheAppWithTheLaunch) {
    QStringList launches;
    toasts.addClickListener([](const QString&) { throw std::runtime_error("listener broke"); });
    toasts.addClickListener([&launches](const QString& launch) { launches << launch; });
    ASSERT_TRUE(show("a", "varn-security"));
    QWidget* toast = host->toasts()[0];
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), toast->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), toast->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(toast, &press);
    QApplication::sendEvent(toast, &release);
    EXPECT_EQ(launches, QStringList{"open=a"});  // the throwing listener did not stop it
    EXPECT_TRUE(host->toasts().empty());

    // Bad calls from the host give the empty launch.
    channels.callInbound(channel_names::kOverlayToast, "onClicked", QVariantList{1});
    channels.callInbound(channel_names::kOverlayToast, "onClicked", QVariantMap{{"launch", 7}});
    channels.callInbound(channel_names::kOverlayToast, "onOther", QVariantMap{{"launch", "x"}});
    EXPECT_EQ(launches, (QStringList{"open=a", "", ""}));
}

// A toast of a tag already up is updated in place and comes to the top; the stack keeps the
// newest few and lays out only those.
TEST_F(ToastHostTest, AShownTagUpdatesInPlaceAndTheStackKeepsTheNewestFew) {
    ASSERT_TRUE(show("a", "varn-system"));
    for (int n = 0; n < 20; ++n) ASSERT_TRUE(show(QStringLiteral("n%1").arg(n), "varn-system"));
    ASSERT_EQ(host->toasts().size(), OverlayToastChannel::kMaxShown);
    EXPECT_EQ(texts(host->toasts()[0])[1], "Title n19");
    EXPECT_EQ(host->toastTagged("a"), nullptr);

    ASSERT_TRUE(show("b", "varn-system"));
    QWidget* b = host->toasts()[0];
    ASSERT_TRUE(done(toasts.show("b", "varn-system", "Varn", "Retitled", "Body", "action=inbox", false)));
    EXPECT_EQ(host->toasts()[0], b);
    EXPECT_EQ(texts(b)[1], "Retitled");
    ASSERT_TRUE(show("c", "varn-system"));
    ASSERT_TRUE(done(toasts.show("b", "varn-system", "Varn", "Again", "Body", "action=inbox", false)));
    EXPECT_EQ(host->toasts()[0], b);  // back on top
    const std::vector<QWidget*> stack = host->toasts();
    for (std::size_t i = 1; i < stack.size(); ++i) EXPECT_FALSE(stack[i - 1]->geometry().intersects(stack[i]->geometry()));
}

TEST_F(ToastHostTest, NothingShowsWhileRemovedAndARemovalClears) {
    ASSERT_TRUE(show("a", "varn-security"));
    removal.markQuiet("test");
    QCoreApplication::processEvents();
    EXPECT_TRUE(host->toasts().empty());  // cleared on removal
    EXPECT_FALSE(show("b", "varn-system"));
    EXPECT_FALSE(show("link", "varn-system"));  // the link-problem toast too
    EXPECT_TRUE(host->toasts().empty());
}

// A toast's label holds its text fitted to the width, its lines joined by line feeds; read back as
// one line, it is the text the toast was given.
QString oneLine(const QLabel& label) { return QString(label.text()).replace(u'\n', u' '); }

// As a plain-text label lays its text out: in the direction of the text's first strong character.
QString visualOrder(const QLabel& label) {
    const QString text = oneLine(label);
    return ::visualOrder(text, label.font(), text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
}

const QLabel* labelOf(QWidget* toast, const QString& text) {
    for (const QLabel* label : toast->findChildren<QLabel*>())
        if (oneLine(*label) == text) return label;
    return nullptr;
}

TEST_F(ToastHostTest, CraftedNamesAndRightToLeftAuthorsLeaveTheirNeighboursInPlace) {
    const SecurityToastContent security = SecurityToastPolicy{}.single(InboxFixture::craftedNotice(QStringLiteral("svc-1"), 0));
    ASSERT_TRUE(done(toasts.show("crafted", "varn-security", security.header, security.title, security.body, "open", false)));
    const QLabel* title = labelOf(host->toastTagged("crafted"), security.title);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(visualOrder(*title), QString::fromUtf8("Upload of invoice_⟪U+202E⟫fdp.exe blocked"));

    // A Hebrew author whose name ends in an override, which would turn the rest of the title around.
    SupportTicket ticket;
    ticket.id = QStringLiteral("t-1");
    ticket.ticketRef = QStringLiteral("SUP-1042");
    ticket.subject = QStringLiteral("Printer");
    SupportMessage reply;
    reply.isReply = true;
    reply.authorType = QStringLiteral("admin");
    reply.authorName = QString::fromUtf8("יוסי כהן\u202E");
    reply.body = QStringLiteral("On it");
    ticket.messages = {reply};
    const ShellToast support = SupportToast::of(SupportNotice::of(ticket)).toast;
    ASSERT_TRUE(done(toasts.show("support", support.group, support.header, support.title, support.body, support.launch, false)));
    const QLabel* supportTitle = labelOf(host->toastTagged("support"), support.title);
    ASSERT_NE(supportTitle, nullptr);
    EXPECT_EQ(visualOrder(*supportTitle), reversed(QString::fromUtf8("יוסי כהן")) + QStringLiteral(" replied: Printer"));

    // A text that reached the toasts unchecked still shows the override instead of obeying it.
    const QString raw = QString::fromUtf8("Upload of invoice_\u202Efdp.exe blocked");
    ASSERT_TRUE(done(toasts.show("raw", "varn-system", "Varn", "Varn", raw, "action=inbox", false)));
    const QString shown = QString::fromUtf8("Upload of invoice_⟪U+202E⟫fdp.exe blocked");
    const QLabel* body = labelOf(host->toastTagged("raw"), shown);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(visualOrder(*body), shown);
}

TEST_F(ToastHostTest, AHostWithoutToastsIsNotedOnce) {
    channels.setMethodHandler(channel_names::kOverlayToast, nullptr);
    EXPECT_FALSE(show("a", "varn-system"));
    EXPECT_FALSE(toasts.available());
    EXPECT_TRUE(toasts.quiet());
    EXPECT_FALSE(done(toasts.clear()));
    ASSERT_EQ(infos.size(), 1);
    EXPECT_TRUE(infos[0].startsWith("OverlayToasts: this runner has no toasts: ")) << infos[0];
}

// A native side that fails in another way: the caller's future fails, nothing reaches the loop.
class BrokenToastSide final : public MethodHandler {
public:
    void invoke(const QString&, const QVariant&, ReplyCallback) override { throw std::runtime_error("runner broke"); }
};

TEST_F(ToastHostTest, OtherChannelFailuresFailTheFuture) {
    channels.setMethodHandler(channel_names::kOverlayToast, std::make_shared<BrokenToastSide>());
    QFuture<bool> shown = toasts.show("a", "varn-system", "Varn", "Varn", "Body", "action=inbox", false);
    ASSERT_TRUE(shown.isFinished());
    EXPECT_THROW(shown.waitForFinished(), std::runtime_error);
    EXPECT_TRUE(toasts.available());
    EXPECT_TRUE(infos.isEmpty());
}

TEST(TrayHostTest, InitWithoutATrayAndTheMenuOfAView) {
    HostTray tray;
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
    EXPECT_FALSE(tray.init("assets/shell/tray/varn_tray_normal_dark.ico", "Varn"));
    EXPECT_EQ(tray.geometry(), std::nullopt);

    ShellTrayView view;
    view.rows = {ShellTrayRow{false, "Connected · Active", false, std::nullopt, std::nullopt},
                 ShellTrayRow{true, "", false, std::nullopt, std::nullopt},
                 ShellTrayRow{false, "Inbox (3) & more", true, TrayMenuAction::inbox, ShellTrayCommand::action},
                 ShellTrayRow{true, "", false, std::nullopt, std::nullopt},
                 ShellTrayRow{false, "About Varn", true, TrayMenuAction::about, ShellTrayCommand::action}};
    view.iconPath = QDir::currentPath() + "/missing.png";
    view.tooltip = "Varn · Connected";
    std::optional<ShellTrayRow> picked;
    SystemTrayPort port(tray);
    QFuture<void> applied = port.apply(view, [&picked](const ShellTrayRow& row) { picked = row; });
    ASSERT_TRUE(applied.isFinished());
    EXPECT_THROW(applied.waitForFinished(), std::exception);  // the image could not be loaded

    const QList<QAction*> actions = tray.menu()->actions();
    ASSERT_EQ(actions.size(), 5);
    QStringList shape;
    for (const QAction* action : actions) {
        shape << (action->isSeparator() ? QStringLiteral("---") : action->text() + (action->isEnabled() ? "" : " (off)"));
    }
    EXPECT_EQ(shape, (QStringList{"Connected · Active (off)", "---", "Inbox (3) && more", "---", "About Varn"}));
    actions[2]->trigger();
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->action, TrayMenuAction::inbox);
}

// A new view changes the menu in place: an open menu stays open, and the rows follow the view
// (added, removed, retitled, a separator turned into a row).
TEST(TrayHostTest, ANewViewUpdatesTheOpenMenuInPlace) {
    HostTray tray;
    SystemTrayPort port(tray);
    const auto row = [](const QString& label, std::optional<TrayMenuAction> action) {
        return ShellTrayRow{false, label, action.has_value(), action, action ? std::optional(ShellTrayCommand::action) : std::nullopt};
    };
    const ShellTrayRow separator{true, "", false, std::nullopt, std::nullopt};
    const auto shapeOf = [&tray] {
        QStringList shape;
        for (const QAction* action : tray.menu()->actions()) shape << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return shape;
    };
    std::optional<ShellTrayRow> picked;
    const auto apply = [&](QList<ShellTrayRow> rows) {
        ShellTrayView view;
        view.rows = std::move(rows);
        view.iconPath = QDir::currentPath() + "/missing.png";
        port.apply(view, [&picked](const ShellTrayRow& chosen) { picked = chosen; });
    };
    apply({row("Protected", std::nullopt), separator, row("Open Varn", TrayMenuAction::open), row("Inbox", TrayMenuAction::inbox),
           separator, row("About Varn", TrayMenuAction::about)});
    QMenu* menu = tray.menu();
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }));
    QAction* open = menu->actions()[2];

    apply({row("Needs attention", std::nullopt), separator, row("Open Varn", TrayMenuAction::open), row("Inbox (3)", TrayMenuAction::inbox),
           row("Secure access (Connected)", TrayMenuAction::secureAccess), row("Show message", std::nullopt), separator,
           row("About Varn", TrayMenuAction::about)});
    EXPECT_EQ(tray.menu(), menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->actions()[2], open);
    EXPECT_EQ(shapeOf(), (QStringList{"Needs attention", "---", "Open Varn", "Inbox (3)", "Secure access (Connected)", "Show message",
                                      "---", "About Varn"}));
    menu->actions()[4]->trigger();
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->action, TrayMenuAction::secureAccess);

    apply({row("Protected", std::nullopt), row("Open Varn", TrayMenuAction::open), separator});
    EXPECT_EQ(tray.menu(), menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(shapeOf(), (QStringList{"Protected", "Open Varn", "---"}));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    menu->actions()[1]->trigger();
    EXPECT_EQ(picked->action, TrayMenuAction::open);
    menu->hide();
}

}  // namespace
