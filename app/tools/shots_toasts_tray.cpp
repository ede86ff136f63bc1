// The "toasts" and "tray" areas: the host's toast stack (a text toast, a critical security
// digest, a support toast) as the shell's toast rules make them, and the tray menu of an example
// model (connected, three messages waiting, secure access connected), each in every appearance.

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTimeZone>
#include <QWidget>

#include "app/host/host_tray.h"
#include "app/host/overlay_toast_channel.h"
#include "app/shell/app/shell_toasts.h"
#include "app/shell/app/shell_tray.h"
#include "app/shell/data/support_toast.h"
#include "app/shell/model/security_toast.h"
#include "app/shell/model/tray.h"
#include "app/tools/shell_shots.h"

namespace {

const QDateTime kNow(QDate(2025, 3, 5), QTime(12, 0), QTimeZone::utc());

InboxItem event(const QString& id, SecurityEventKind kind, int secondsAgo, const QString& title) {
    InboxItem item;
    item.id = id;
    item.kind = InboxKind::security;
    item.title = title;
    item.summary = protectionNameOf(kind);
    item.time = kNow.addSecs(-secondsAgo);
    item.unread = true;
    item.eventKind = kind;
    return item;
}

QVariantMap argsOf(const ShellToast& toast) {
    return {{"tag", toast.tag},       {"group", toast.group}, {"header", toast.header},    {"title", toast.title},
            {"body", toast.body},     {"launch", toast.launch}, {"critical", toast.critical}};
}

struct NamedToast {
    QString name;
    ShellToast toast;
};

// The toasts as the shell sends them, and texts longer than a toast holds as the host may get them.
std::vector<NamedToast> exampleToasts() {
    const QString notice = QStringLiteral("Your Mac will restart tonight at 23:00 to finish installing updates.");
    const ShellToast text{ShellToaster::textTag(notice), kSystemToastGroup, "Varn", "Varn", notice, "action=inbox", false};
    const SecurityToastContent digest = SecurityToastPolicy().contentFor(
        event("e3", SecurityEventKind::usbBlocked, 0, "USB storage device blocked by policy."),
        {event("e2", SecurityEventKind::usbBlocked, 120, "USB storage device blocked by policy."),
         event("e1", SecurityEventKind::threatStopped, 300, "Ransomware detected and quarantined")});
    const ShellToast security{digest.tag(), kSecurityToastGroup, digest.header, digest.title, digest.body,
                              digest.launchArgument(), digest.critical};
    const ShellToast support =
        SupportToast::of({"T-1042", "REQ-1042", "Ana from IT replied: Printer on floor 3", "It works again, please try now."}).toast;
    const ShellToast longTitle{"event-long-title", kSecurityToastGroup, "Varn · Threat monitoring",
                               "Ransomware detected and quarantined in the Downloads folder of this Mac: the file "
                               "Invoice-2025-03-Quarterly-Statement-Final-Copy.pdf.app was moved to quarantine and "
                               "cannot be opened again",
                               "Nothing else on this Mac was touched.", "action=inbox", true};
    const QString address = QStringLiteral("https://files.example-storage-provider.com/shared/") + QString(160, u'a') +
                            QStringLiteral("/quarterly-report.xlsx");
    const ShellToast longAddress{ShellToaster::textTag(address), kSystemToastGroup, "Varn", "Varn", address, "action=inbox", false};
    const ShellToast more = ShellToaster::moreNotices(2994);
    return {{"text", text},           {"security-digest", security}, {"support", support},
            {"long-title", longTitle}, {"long-address", longAddress}, {"more-notices", more}};
}

}  // namespace

SHELL_SHOTS_AREA("toasts") {
    const std::vector<NamedToast> toasts = exampleToasts();
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        for (const NamedToast& named : toasts) {
            OverlayToastChannel host;
            host.invoke("show", argsOf(named.toast), [](const MethodReply&) {});
            writer.widget("toast", named.name + u'-' + variant.name, *host.toasts().front());
        }
        // The stack as it stands at the corner after a flood: the newest nearest to it.
        OverlayToastChannel host;
        for (const char* name : {"security-digest", "long-title", "long-address", "text", "more-notices"}) {
            for (const NamedToast& named : toasts) {
                if (named.name == QLatin1String(name)) host.invoke("show", argsOf(named.toast), [](const MethodReply&) {});
            }
        }
        const std::vector<QWidget*> shown = host.toasts();  // newest first
        int height = 0;
        for (QWidget* toast : shown) height += toast->height() + OverlayToastChannel::kGap;
        writer.painted("stack", variant.name, QSize(OverlayToastChannel::kWidth + 24, height + 16), 1.0, [&](QPainter& painter) {
            painter.fillRect(QRect(0, 0, OverlayToastChannel::kWidth + 24, height + 16), QColor(0x6b, 0x72, 0x80));
            int top = 8;
            for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
                (*it)->render(&painter, QPoint(12, top), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
                top += (*it)->height() + OverlayToastChannel::kGap;
            }
        });
    }
    writer.setAppearance(std::nullopt);
}

SHELL_SHOTS_AREA("tray") {
    ProtectionSnapshot snapshot;
    snapshot.cloud.state = CloudLinkState::connected;
    snapshot.cloud.lastSync = kNow.addSecs(-300);
    ZtnaState connected;
    connected.phase = ZtnaPhase::connected;
    const TrayMenuModel model = TrayMenuModel::from(kNow, snapshot, 3, connected, ItsmTimeFormat(std::chrono::seconds(0), true));
    struct Kind {
        TrayKind kind;
        const char* name;
    };
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        for (const Kind& kind : {Kind{TrayKind::anchoredItem, "anchored"}, Kind{TrayKind::menuOnly, "menu-only"}}) {
            HostTray tray;
            SystemTrayPort(tray).apply(ShellTrayView::of(model, kind.kind, true), [](const ShellTrayRow&) {});
            QMenu& menu = *tray.menu();
            menu.adjustSize();
            writer.widget("menu", QString::fromLatin1(kind.name) + u'-' + variant.name, menu);
        }
    }
    writer.setAppearance(std::nullopt);
}
