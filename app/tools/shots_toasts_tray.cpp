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

// The toasts as the shell sends them.
std::vector<ShellToast> exampleToasts() {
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
    return {text, security, support};
}

}  // namespace

SHELL_SHOTS_AREA("toasts") {
    const std::vector<ShellToast> toasts = exampleToasts();
    const QStringList names{"text", "security-digest", "support"};
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        OverlayToastChannel host;
        for (const ShellToast& toast : toasts) host.invoke("show", argsOf(toast), [](const MethodReply&) {});
        const std::vector<QWidget*> shown = host.toasts();  // newest first
        for (std::size_t i = 0; i < shown.size(); ++i) {
            writer.widget("toast", names[static_cast<qsizetype>(shown.size() - 1 - i)] + u'-' + variant.name, *shown[i]);
        }
        // The stack as it stands at the corner: newest nearest to it.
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
