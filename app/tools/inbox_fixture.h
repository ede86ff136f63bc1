#pragma once
// The inbox the screenshot program, the view tests and the view benchmark show: two campaigns
// waiting (a critical notice and a poll), three USB devices blocked today, a system notice that
// came three times and a completed quiz, at a fixed "now" in UTC.

#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include "app/shell/model/inbox.h"
#include "app/shell/model/service_messages.h"

namespace InboxFixture {

inline QDateTime now() { return QDateTime(QDate(2026, 3, 12), QTime(14, 30), Qt::UTC); }
inline ItsmTimeFormat format() { return ItsmTimeFormat(std::chrono::seconds(0), false); }

inline InboxItem campaign(const QString& id, const QString& title, CampaignType type, std::optional<NoticeSeverity> severity,
                          CampaignProgress progress, int minutesAgo, bool unread) {
    InboxItem item;
    item.id = id;
    item.kind = InboxKind::campaign;
    item.title = title;
    item.summary = QStringLiteral("From your IT team");
    item.time = now().addSecs(-60LL * minutesAgo);
    item.unread = unread;
    item.sender = QStringLiteral("IT Service Desk");
    item.campaignType = type;
    item.severity = severity;
    item.progress = progress;
    item.campaignRef = QStringLiteral("CMP-") + id.right(5);
    item.body = QStringLiteral("Please install the latest **security update** before Friday.\n\n"
                               "- Save your work\n- Restart when asked\n\nQuestions? See [the help page](https://help.example.com/update).");
    return item;
}

inline InboxItem usbBlocked(const QString& id, int minutesAgo, bool unread) {
    InboxItem item;
    item.id = id;
    item.kind = InboxKind::security;
    item.title = QStringLiteral("USB device blocked");
    item.summary = QStringLiteral("Device control");
    item.time = now().addSecs(-60LL * minutesAgo);
    item.unread = unread;
    item.eventKind = SecurityEventKind::usbBlocked;
    item.body = QStringLiteral("SanDisk Ultra (USB storage) was blocked by your organisation's device policy.");
    return item;
}

inline InboxItem system(const QString& id, int minutesAgo, int repeats) {
    InboxItem item;
    item.id = id;
    item.kind = InboxKind::system;
    item.title = QStringLiteral("Protection policy updated");
    item.summary = QStringLiteral("Varn");
    item.time = now().addSecs(-60LL * minutesAgo);
    item.repeatCount = repeats;
    item.body = QStringLiteral("Your organisation changed the protection policy of this Mac. Nothing else is needed.");
    return item;
}

inline QList<InboxItem> headlineItems() {
    return {
        usbBlocked(QStringLiteral("usb-3"), 20, true),
        usbBlocked(QStringLiteral("usb-2"), 65, true),
        usbBlocked(QStringLiteral("usb-1"), 140, false),
        system(QStringLiteral("sys-1"), 90, 3),
        campaign(QStringLiteral("cmp-10418"), QStringLiteral("Install the macOS security update"), CampaignType::notice,
                 NoticeSeverity::critical, CampaignProgress::needsAction, 30, true),
        campaign(QStringLiteral("cmp-10377"), QStringLiteral("How did the new laptop setup go?"), CampaignType::poll, std::nullopt,
                 CampaignProgress::needsAction, 300, false),
        campaign(QStringLiteral("cmp-10201"), QStringLiteral("Phishing awareness quiz"), CampaignType::quiz, std::nullopt,
                 CampaignProgress::completed, 60 * 30, false),
    };
}

inline InboxModel headline() { return InboxModel(headlineItems(), true, true); }

// Outside text that tries to move: an agent notice quoting a file name with a right-to-left
// override inside ("invoice_<RLO>fdp.exe" draws as "invoice_exe.pdf" when obeyed), and a notice
// from a Hebrew-named team, whose name stands right before the time.
inline const QString& craftedFileName() {
    static const QString name = QString::fromUtf8("invoice_\u202Efdp.exe");
    return name;
}
inline const QString& rightToLeftTeam() {
    static const QString team = QString::fromUtf8("צוות אבטחה");
    return team;
}
inline InboxItem craftedNotice(const QString& id, int minutesAgo) {
    return InboxItem::fromServiceMessage(id, QStringLiteral("Upload of ") + craftedFileName() + QStringLiteral(" blocked"),
                                         now().addSecs(-60LL * minutesAgo));
}
inline InboxItem rightToLeftNotice(const QString& id, int minutesAgo) {
    InboxItem item = campaign(id, QStringLiteral("Badge photos are due"), CampaignType::notice, std::nullopt, CampaignProgress::needsAction,
                              minutesAgo, true);
    item.sender = rightToLeftTeam();
    item.summary.clear();  // a notice has none: the team stands beside the time
    return item;
}

}  // namespace InboxFixture
