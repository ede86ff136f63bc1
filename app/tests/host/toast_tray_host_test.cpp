// The host's toasts and tray under the offscreen platform, driven through the app's own ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>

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
    // One line per toast shown, naming its group and none of its texts.
    EXPECT_EQ(hostLines.size(), 4);
    EXPECT_EQ(hostLines.last(), "Host toasts: a toast of group \"varn-system\" shown");
    EXPECT_TRUE(hostLines.filter("Title").isEmpty() && hostLines.filter("Body").isEmpty());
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

TEST_F(ToastHostTest, NothingShowsWhileRemovedAndARemovalClears) {
    ASSERT_TRUE(show("a", "varn-security"));
    removal.markQuiet("test");
    QCoreApplication::processEvents();
    EXPECT_TRUE(host->toasts().empty());  // cleared on removal
    EXPECT_FALSE(show("b", "varn-system"));
    EXPECT_FALSE(show("link", "varn-system"));  // the link-problem toast too
    EXPECT_TRUE(host->toasts().empty());
}

// As a plain-text label lays its text out: in the direction of the text's first strong character.
QString visualOrder(const QLabel& label) {
    return ::visualOrder(label.text(), label.font(), label.text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
}

const QLabel* labelOf(QWidget* toast, const QString& text) {
    for (const QLabel* label : toast->findChildren<QLabel*>())
        if (label->text() == text) return label;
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

}  // namespace
