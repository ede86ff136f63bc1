#include "app/shell/app/shell_toasts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimeZone>

#include "app/config/itsm_config.h"
#include "app/shell/data/support_toast.h"
#include "app/shell/model/security_toast.h"
#include "app/itsm/step_chain.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using namespace std::chrono_literals;

const QDateTime kNoon(QDate(2025, 3, 5), QTime(12, 0), QTimeZone::utc());

// Records every call and answers at once.
class RecordingToastPort final : public ShellToastPort {
public:
    QFuture<bool> show(const ShellToast& toast) override {
        calls << QStringLiteral("show ") + toast.tag;
        shown.append(toast);
        return completedFuture([] { return true; });
    }
    QFuture<bool> removeGroup(const QString& group) override {
        calls << QStringLiteral("removeGroup ") + group;
        return completedFuture([] { return true; });
    }
    QStringList calls;
    QList<ShellToast> shown;
};

InboxItem event(const QString& id, std::optional<SecurityEventKind> kind, const QDateTime& time, const QString& title = {}) {
    InboxItem item;
    item.id = id;
    item.kind = InboxKind::security;
    item.title = title.isEmpty() ? QStringLiteral("Event ") + id : title;
    item.summary = kind ? protectionNameOf(*kind) : QStringLiteral("Varn");
    item.time = time;
    item.unread = true;
    item.eventKind = kind;
    return item;
}

class ShellToasterTest : public ::testing::Test {
public:
    ShellToastShown result(QFuture<ShellToastShown> future) {
        EXPECT_TRUE(future.isFinished());
        return future.result();
    }

    std::chrono::milliseconds elapsed{0};
    RecordingToastPort port;
    ShellToaster toaster{[this] { return elapsed; }, port};
};

TEST_F(ShellToasterTest, RepeatedTextToastsReplaceWithinTheWindow) {
    const ShellToastShown first = result(toaster.showText("  Scan finished  "));
    EXPECT_FALSE(first.replaced);
    EXPECT_EQ(first.group, "varn-system");
    elapsed += 59min;
    const ShellToastShown second = result(toaster.showText("Scan finished"));
    EXPECT_TRUE(second.replaced);
    EXPECT_EQ(second.tag, first.tag);
    elapsed += 60min;  // an hour without it
    EXPECT_FALSE(result(toaster.showText("Scan finished")).replaced);
    EXPECT_EQ(port.calls, QStringList(3, QStringLiteral("show ") + first.tag));
    EXPECT_EQ(port.shown[0], (ShellToast{first.tag, "varn-system", "Varn", "Varn", "Scan finished", "action=inbox", false}));
    // Bodies are made XML-safe and cut to 200 units.
    result(toaster.showText(QString(300, u'x') + QChar(1)));
    EXPECT_EQ(port.shown.back().body.size(), 200);
}

TEST_F(ShellToasterTest, TagHash) {
    EXPECT_EQ(ShellToaster::_fnv(""), "811c9dc5");
    EXPECT_EQ(ShellToaster::_fnv("a"), "e40c292c");  // FNV-1a of one unit
    EXPECT_EQ(ShellToaster::textTag("a"), "service-e40c292c");
    // Padded to 8 digits: a text whose hash starts with zeros.
    QString padded;
    for (int n = 0; n < 100000 && padded.isEmpty(); ++n) {
        const QString hash = ShellToaster::_fnv(QString::number(n));
        if (hash.startsWith(u'0')) padded = hash;
    }
    ASSERT_FALSE(padded.isEmpty());
    EXPECT_EQ(padded.size(), 8);
}

TEST_F(ShellToasterTest, ABurstFoldsIntoOneDigestAfterTheSinglesGo) {
    const InboxItem a = event("a", SecurityEventKind::usbBlocked, kNoon);
    const InboxItem b = event("b", SecurityEventKind::usbBlocked, kNoon.addSecs(120));
    const InboxItem c = event("c", SecurityEventKind::usbBlocked, kNoon.addSecs(240));
    // Each in its own turn of the event loop, as events a few minutes apart arrive.
    EXPECT_EQ(result(toaster.showSecurity(a, {})), (ShellToastShown{"event-a", "varn-security", false, false}));
    QCoreApplication::processEvents();
    EXPECT_EQ(result(toaster.showSecurity(b, {a})).tag, "event-b");
    QCoreApplication::processEvents();
    const ShellToastShown digest = result(toaster.showSecurity(c, {b, a}));
    QCoreApplication::processEvents();
    EXPECT_EQ(digest, (ShellToastShown{"merged", "varn-security", true, false}));
    EXPECT_EQ(port.calls, (QStringList{"show event-a", "show event-b", "removeGroup varn-security", "show merged"}));
    EXPECT_EQ(port.shown.back().launch, "action=inbox&filter=security&since=" + QString::number(kNoon.toMSecsSinceEpoch()));
    EXPECT_EQ(port.shown[0].launch, "action=inbox&filter=security&open=a");
}

// Four blocked USB devices, all in one read (the inbox of the last rebuild knows none of them)
// or each in its own turn half a second apart: either way the screen ends with one digest.
TEST_F(ShellToasterTest, ABurstInOneTurnFoldsLikeTheSameEventsSpreadOut) {
    const auto usb = [](int n) { return event(QString::number(n), SecurityEventKind::usbBlocked, kNoon.addMSecs(500 * n)); };
    for (const bool oneTurn : {true, false}) {
        SCOPED_TRACE(oneTurn ? "one turn" : "spread out");
        RecordingToastPort screen;
        ShellToaster fresh([this] { return elapsed; }, screen);
        QList<QFuture<ShellToastShown>> outcomes;
        for (int n = 1; n <= 4; ++n) {
            outcomes << fresh.showSecurity(usb(n), {});
            if (!oneTurn) QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        for (const auto& outcome : outcomes) ASSERT_TRUE(outcome.isFinished());
        EXPECT_TRUE(outcomes.last().result().merged);
        ASSERT_FALSE(screen.calls.isEmpty());
        EXPECT_EQ(screen.calls.last(), "show merged");
        EXPECT_EQ(screen.calls[screen.calls.size() - 2], "removeGroup varn-security");
        EXPECT_EQ(screen.shown.last().title, "4 USB devices blocked");
        // What stays on screen: the singles went with the last group removal.
        EXPECT_EQ(screen.calls.mid(screen.calls.lastIndexOf("removeGroup varn-security")),
                  (QStringList{"removeGroup varn-security", "show merged"}));
        if (oneTurn) {
            EXPECT_EQ(screen.calls, (QStringList{"show event-1", "removeGroup varn-security", "show merged"}));
        }
    }
}

// A flood of distinct notices in one turn: three go up at once, the newest three after them at
// the end of the turn, and the rest fold into one "more notices" toast; a notice in a later turn
// still goes up (at the end of its turn while three are on screen, at once after they left).
TEST_F(ShellToasterTest, AFloodOfTextToastsFoldsIntoOneMoreNoticesToast) {
    QList<QFuture<ShellToastShown>> outcomes;
    for (int n = 0; n < 3000; ++n) outcomes << toaster.showText(QStringLiteral("Notice %1").arg(n));
    EXPECT_EQ(port.calls.size(), 3);
    QCoreApplication::processEvents();
    int folded = 0;
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.isFinished());
        folded += outcome.result().folded ? 1 : 0;
    }
    EXPECT_EQ(folded, 2994);
    QStringList bodies;
    for (const ShellToast& toast : port.shown) bodies << toast.body;
    EXPECT_EQ(bodies, (QStringList{"Notice 0", "Notice 1", "Notice 2", "Notice 2997", "Notice 2998", "Notice 2999",
                                   "2994 more notices are in the inbox."}));
    EXPECT_EQ(port.shown.last(), ShellToaster::moreNotices(2994));
    EXPECT_EQ(port.shown.last().tag, "service-more");

    const QFuture<ShellToastShown> marker = toaster.showText("Marker");
    EXPECT_FALSE(marker.isFinished());
    QCoreApplication::processEvents();
    ASSERT_TRUE(marker.isFinished());
    EXPECT_FALSE(marker.result().folded);
    EXPECT_EQ(port.shown.last().body, "Marker");

    elapsed += 8s;  // the toasts on screen have left
    const QFuture<ShellToastShown> later = toaster.showText("Later");
    EXPECT_TRUE(later.isFinished());
    EXPECT_EQ(ShellToaster::moreNotices(1).body, "1 more notice is in the inbox.");
}

TEST(SecurityToastPolicyTest, Digests) {
    const SecurityToastPolicy policy;  // threshold 3, 10 minutes
    const auto at = [](int seconds) { return kNoon.addSecs(seconds); };
    struct Row {
        const char* name;
        InboxItem item;
        QList<InboxItem> recent;
        int count;
        QString header;
        QString title;
        QString body;
        bool critical;
    };
    const InboxItem usb3 = event("u3", SecurityEventKind::usbBlocked, at(0), "USB storage blocked");
    const std::vector<Row> rows{
        {"three USB events", usb3,
         {event("u2", SecurityEventKind::usbBlocked, at(-60)), event("u1", SecurityEventKind::usbBlocked, at(-120))}, 3,
         "Varn · Device control", "3 USB devices blocked", "3 USB devices blocked in the last 10 min.", false},
        {"two apps then a USB event", usb3,
         {event("a2", SecurityEventKind::appBlocked, at(-60)), event("a1", SecurityEventKind::appBlocked, at(-120))}, 3, "Varn",
         "3 items blocked", "1 USB device and 2 apps blocked in the last 10 min.", false},
        {"a threat and two USB events", usb3,
         {event("u2", SecurityEventKind::usbBlocked, at(-60)),
          event("t1", SecurityEventKind::threatStopped, at(-120), "Ransomware quarantined")},
         3, "Varn", "3 security events",
         "2 USB devices blocked and 1 threat detected in the last 10 min. Latest: USB storage blocked", true},
        {"events outside the window or after the item do not count", usb3,
         {event("late", SecurityEventKind::usbBlocked, at(60)), event("old", SecurityEventKind::usbBlocked, at(-601)),
          event("u2", SecurityEventKind::usbBlocked, at(-600))},
         1, "Varn · Device control", "USB storage blocked", "Device control", false},
        {"a repeated id counts once", usb3,
         {event("u2", SecurityEventKind::usbBlocked, at(-60)), event("u2", SecurityEventKind::usbBlocked, at(-30))}, 1,
         "Varn · Device control", "USB storage blocked", "Device control", false},
        {"kindless events count as other", event("x3", std::nullopt, at(0)),
         {event("x2", std::nullopt, at(-1)), event("x1", std::nullopt, at(-2))}, 3, "Varn", "3 events reported",
         "3 events reported in the last 10 min. Latest: Event x3", false},
    };
    for (const Row& row : rows) {
        const SecurityToastContent content = policy.contentFor(row.item, row.recent);
        EXPECT_EQ(content.count, row.count) << row.name;
        EXPECT_EQ(content.header, row.header) << row.name;
        EXPECT_EQ(content.title, row.title) << row.name;
        EXPECT_EQ(content.body, row.body) << row.name;
        EXPECT_EQ(content.critical, row.critical) << row.name;
    }
}

TEST(SecurityToastPolicyTest, SinglesTagsAndLaunches) {
    const SecurityToastPolicy policy;
    InboxItem unnamed = event("u", SecurityEventKind::usbBlocked, kNoon).withoutProtectionName();
    EXPECT_EQ(policy.single(unnamed).header, "Varn");
    EXPECT_EQ(policy.single(event("t", SecurityEventKind::threatStopped, kNoon)).header, "Varn · Threat monitoring");
    EXPECT_TRUE(policy.single(event("t", SecurityEventKind::threatStopped, kNoon)).critical);
    EXPECT_EQ(SecurityToastPolicy::_header(QStringLiteral("Varn")), "Varn");
    EXPECT_EQ(SecurityToastPolicy::_header(std::nullopt), "Varn");

    const QString longId(70, u'i');
    const SecurityToastContent longOne = policy.single(event(longId, SecurityEventKind::other, kNoon));
    EXPECT_EQ(longOne.tag(), "event-" + toastHash(longId));
    EXPECT_EQ(longOne.launchArgument(), "action=inbox&filter=security&open=" + longId);
    // 85 spaces encode to 255 units and open the event; 86 encode to 258 and go by time.
    EXPECT_TRUE(policy.single(event(QString(85, u' '), SecurityEventKind::other, kNoon)).launchArgument().contains("&open="));
    const QDateTime fraction = kNoon.addMSecs(789);
    EXPECT_EQ(policy.single(event(QString(86, u' '), SecurityEventKind::other, fraction)).launchArgument(),
              "action=inbox&filter=security&since=" + QString::number(fraction.toMSecsSinceEpoch()));
}

TEST(SecurityToastPolicyTest, ThresholdAndWindowFromSettings) {
    ItsmConfig::setSettingsSource([] {
        return std::optional<nlohmann::json>(nlohmann::json{{"shell", {{"toast_merge_threshold", 2}, {"toast_merge_window_min", 5}}}});
    });
    const SecurityToastPolicy policy = SecurityToastPolicy::fromSettings();
    ItsmConfig::setSettingsSource({});
    EXPECT_EQ(policy.threshold, 2);
    EXPECT_EQ(policy.window, 5min);
    const SecurityToastContent two = policy.contentFor(event("b", SecurityEventKind::appBlocked, kNoon),
                                                       {event("a", SecurityEventKind::appBlocked, kNoon.addSecs(-300))});
    EXPECT_EQ(two.body, "2 apps blocked in the last 5 min.");
}

TEST(SupportToastTest, ToastAndTicketOfALaunch) {
    const SupportToast toast = SupportToast::of({"T 1/2", "REF-9 #x", QString(90, u't'), QStringLiteral("Sent a file")});
    EXPECT_EQ(toast.toast.tag, "support-REF-9x");
    EXPECT_EQ(toast.toast.group, "varn-support");
    EXPECT_EQ(toast.toast.header, "Varn · Support");
    EXPECT_EQ(toast.toast.title.size(), 80);
    EXPECT_EQ(toast.toast.launch, "action=support&ticket=T%201%2F2");
    EXPECT_FALSE(toast.toast.critical);

    struct Row {
        QString launch;
        std::optional<QString> ticket;
    };
    const std::vector<Row> rows{
        {"action=support&ticket=A-12", QStringLiteral("A-12")},
        {"action=support&ticket=A%2012", QString()},
        {"action=support&ticket=A 12", QString()},
        {"action=support&ticket=A-12%0A", QString()},  // the whole ticket must match, a line end too
        {"action=support&ticket=A-12%0D", QString()},
        {"action=support", QString()},
        {"  action=support&ticket=" + QString(64, u'x') + "  ", QString(64, u'x')},
        {"action=support&ticket=" + QString(65, u'x'), QString()},
        {"action=inbox", std::nullopt},
        {"action=support&ticket=%zz", std::nullopt},
        {"", std::nullopt},
        {"action=support&ticket=" + QString(8200, u'x'), std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(SupportToast::ticketOf(row.launch), row.ticket) << row.launch.left(40);
}

}  // namespace
