#include "app/shell/model/service_messages.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/model/message_model.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using Kind = SecurityEventKind;

const QDateTime kWhen(QDate(2025, 3, 5), QTime(9, 0), QTimeZone::utc());

TEST(ServiceMessageClassifierTest, KindsOfAgentTexts) {
    struct Row {
        const char* text;
        std::optional<Kind> kind;
    };
    const std::vector<Row> rows{
        {"USB storage device blocked by policy.", Kind::usbBlocked},
        {"Bluetooth file transfer was blocked", Kind::deviceBlocked},
        {"Wi-Fi connection not allowed", Kind::deviceBlocked},
        {"Upload of sensitive file blocked", Kind::uploadBlocked},
        {"Application blocked: Terminal", Kind::appBlocked},
        {"Network share access denied", Kind::deviceBlocked},
        {"Access blocked", Kind::other},
        {"USB device unblocked", std::nullopt},
        {"USB device is no longer blocked", std::nullopt},
        {"Ransomware detected and quarantined", Kind::threatStopped},
        {"File quarantined", Kind::threatStopped},
        {"No threats found.", std::nullopt},
        {"Scan finished, 0 threats", std::nullopt},
        {"This is not a virus", std::nullopt},
        {"Malware protection is running", std::nullopt},
        {"Threat monitoring enabled", std::nullopt},
        {"EDR is running", std::nullopt},
        {"EDR was turned off", Kind::protectionOff},
        {"Firewall disabled because of a policy", Kind::protectionOff},
        {"Protection stopped ransomware", Kind::threatStopped},
        {"Encryption stopped the copy", Kind::threatStopped},
        {"Unauthorized login attempt", Kind::other},
        {"Your administrator has updated the security policy on this device.", std::nullopt},
        // Further readings the rules must keep.
        {"No threats found; 2 files quarantined", Kind::threatStopped},  // the negator is in another clause
        {"firewall is down.", Kind::protectionOff},
        {"EDR stopped unexpectedly", Kind::protectionOff},
        {"Suspicious EDR activity", Kind::threatStopped},
        {"Device is free of malware", std::nullopt},
        {"Not a threat: USB storage blocked", Kind::usbBlocked},
        {"Printing blocked", Kind::uploadBlocked},
        {"Camera access prevented", Kind::deviceBlocked},
        {"WIFI not allowed", Kind::deviceBlocked},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        const QString text = ServiceMessageClassifier::clean(QString::fromUtf8(row.text));
        EXPECT_EQ(ServiceMessageClassifier::classify(text), row.kind) << row.text;
    }
}

TEST(ServiceMessageClassifierTest, OffReadingAndThreatWords) {
    EXPECT_EQ(ServiceMessageClassifier::_off({"protection was turned off"}), 1);
    EXPECT_EQ(ServiceMessageClassifier::_off({"protection stopped the attack"}), 2);
    EXPECT_EQ(ServiceMessageClassifier::_off({"protection stopped the attack", "edr is down"}), 1);
    EXPECT_EQ(ServiceMessageClassifier::_off({"all good"}), 0);
    EXPECT_EQ(ServiceMessageClassifier::_realThreats({{"no", "malware"}, {"trojan", "removed"}, {"edr", "is", "active"}}),
              QSet<QString>{"trojan"});
    EXPECT_EQ(ServiceMessageClassifier::_realThreats({{"quarantining", "done"}}), QSet<QString>{"quarantining"});
}

TEST(ServiceMessageClassifierTest, CleaningBadInput) {
    using ServiceMessageClassifier::clean;
    // Control characters, NUL and a lone surrogate go; tab and line feed stay.
    const QString mixed = QStringLiteral("a\r\nb\u0001\tc") + QChar(0) + QChar(0xD800) + QStringLiteral("d\u009F\re");
    EXPECT_EQ(clean(mixed), QStringLiteral("a\nb\tcde"));
    // Control characters go before the XML step: halves they kept apart join into one character.
    const QString split = QString(QChar(0xD83D)) + QChar(1) + QChar(0xDE00);
    EXPECT_EQ(clean(split), QStringLiteral("\U0001F600"));
    // Only control characters: nothing left, a system item with an empty title.
    const QString controls = QStringLiteral("\u0001\u0002\u001F\u007F") + QChar(0);
    EXPECT_EQ(clean(controls), QString());
    const InboxItem blank = InboxItem::fromServiceMessage("svc-0", controls, kWhen);
    EXPECT_EQ(blank.kind, InboxKind::system);
    EXPECT_EQ(blank.title, QString());
    // Right-to-left marks are text and stay.
    EXPECT_EQ(clean(QStringLiteral(" \u200FUSB blocked ")), QStringLiteral("\u200FUSB blocked"));
    // An override inside a quoted file name is shown, not obeyed: the name cannot pass for another type.
    EXPECT_EQ(clean(QString::fromUtf8("Upload of invoice_\u202Efdp.exe blocked")), QString::fromUtf8("Upload of invoice_⟪U+202E⟫fdp.exe blocked"));

    // 2 MB: cut to 1000 units and classified on its head.
    const QString huge = QStringLiteral("USB storage blocked. ") + QString(1'000'000, u'x') + QStringLiteral(" malware found") +
                         QString(1'000'000, u'y');
    const QString head = clean(huge);
    EXPECT_EQ(head.size(), 1000);
    EXPECT_TRUE(head.endsWith(QChar(0x2026)));
    EXPECT_EQ(ServiceMessageClassifier::classify(head), Kind::usbBlocked);

    // A surrogate pair at the cut is never split.
    const QString emoji = QString(998, u'a') + QStringLiteral("\U0001F600") + QStringLiteral("tail");
    const QString cut = clean(emoji);
    EXPECT_EQ(cut, QString(998, u'a') + QChar(0x2026));
}

TEST(ServiceMessageClassifierTest, AsksForAction) {
    EXPECT_TRUE(ServiceMessageClassifier::asksForAction("Please RESTART your Mac"));
    EXPECT_TRUE(ServiceMessageClassifier::asksForAction("The file couldn't be removed"));
    EXPECT_FALSE(ServiceMessageClassifier::asksForAction("USB storage blocked"));
    EXPECT_FALSE(ServiceMessageClassifier::asksForAction("Contacts synced"));  // a whole word only
}

TEST(ServiceInboxItemTest, ItemsOfAgentTexts) {
    const QString text = QStringLiteral("Scan finished\r\nNothing found") + QChar(0) + QStringLiteral(" today");
    const InboxItem notice = InboxItem::fromServiceMessage("svc-1", text, kWhen);
    EXPECT_EQ(notice.kind, InboxKind::system);
    EXPECT_EQ(notice.title, "Scan finished");
    EXPECT_EQ(notice.body, QStringLiteral("Scan finished\nNothing found today"));
    EXPECT_EQ(notice.summary, "System");
    EXPECT_EQ(notice.sender, QStringLiteral("Varn"));
    EXPECT_TRUE(notice.unread);
    EXPECT_EQ(notice.time, kWhen);

    const InboxItem oneLine = InboxItem::fromServiceMessage("svc-2", " USB storage device blocked by policy. ", kWhen);
    EXPECT_EQ(oneLine.kind, InboxKind::security);
    EXPECT_EQ(oneLine.eventKind, Kind::usbBlocked);
    EXPECT_EQ(oneLine.title, "USB storage device blocked by policy.");
    EXPECT_EQ(oneLine.summary, "Device control");
    EXPECT_EQ(oneLine.body, std::nullopt);
    EXPECT_EQ(oneLine.sender, std::nullopt);

    const InboxItem twoLines = InboxItem::fromServiceMessage("svc-3", "Ransomware quarantined\nFile: a.doc", kWhen);
    EXPECT_EQ(twoLines.title, "Ransomware quarantined");
    EXPECT_EQ(twoLines.body, QStringLiteral("Ransomware quarantined\nFile: a.doc"));
    EXPECT_EQ(twoLines.summary, "Threat monitoring");
}

TEST(ServiceInboxMapperTest, OneItemPerObjectForItsLife) {
    ServiceInboxMapper mapper;
    auto first = std::make_shared<const MessageModel>(MessageModel{"notify_to_user", "USB storage blocked", kWhen});
    auto twin = std::make_shared<const MessageModel>(*first);

    const InboxItem a = mapper.itemFor(first, {first->message, first->receivedAt});
    const InboxItem again = mapper.itemFor(first, {QStringLiteral("other text"), kWhen});
    EXPECT_EQ(a.id, "svc-0");
    EXPECT_EQ(again, a);
    const InboxItem b = mapper.itemFor(twin, {twin->message, twin->receivedAt});
    EXPECT_EQ(b.id, "svc-1");
    EXPECT_EQ(mapper.size(), 2);

    first.reset();
    mapper.itemFor(twin, {twin->message, twin->receivedAt});
    EXPECT_EQ(mapper.size(), 1);  // the released object's entry is gone
    EXPECT_EQ(mapper.counter(), 2);

    // A new object, even at a reused address, is a new item.
    auto next = std::make_shared<const MessageModel>(MessageModel{"notify_to_user", "USB storage blocked", kWhen});
    EXPECT_EQ(mapper.itemFor(next, {next->message, next->receivedAt}).id, "svc-2");
}

TEST(ServiceInboxMapperTest, ItemTimesAreUtc) {
    ServiceInboxMapper mapper;
    auto source = std::make_shared<int>(1);
    const QDateTime local(QDate(2025, 3, 5), QTime(10, 0), QTimeZone(3600));
    EXPECT_EQ(mapper.itemFor(source, {QStringLiteral("x"), local}).time.timeSpec(), Qt::UTC);
}

}  // namespace
