// The "campaign-cards" area: notices and link campaigns in their cards. A critical notice half
// way through arming (progress line at half, key caps on the sticky note), a notice with its
// snooze menu open, one acknowledged, the why panel open, long and right-to-left texts, a
// missing logo; link cards for an allowed installer, an allowed PDF, a host off the allow-list
// and after a failed open. Every state in each variant.

#include <QCoreApplication>
#include <QTimeZone>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/components/link_card.h"
#include "app/itsm/ui/components/notice_card.h"
#include "app/itsm/ui/components/snooze_menu.h"
#include "app/itsm/ui/components/sticky_ack_button.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/window/hotkey_scope.h"
#include "app/tools/png_bytes.h"
#include "app/tools/shell_shots.h"

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

jsonRead::Instant instant(const QDateTime& at) {
    return jsonRead::Instant(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
}

// A verified logo as the engine hands it over: image bytes.
QByteArray logoBytes() {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(0x1E, 0x3A, 0x8A));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xF5, 0x9E, 0x0B));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(14, 14, 36, 36));
    painter.end();
    return pngBytesOf(image);
}

ItsmMessage notice(NoticeSeverity severity, bool withLogo) {
    ItsmMessage m;
    RenderSpec& s = m.rendering;
    s.id = QStringLiteral("3f2a9c10-7b4e-4e0a-9d1c-2b7e5a6c8d90");
    s.type = CampaignType::notice;
    s.severity = severity;
    s.sender = Sender{QStringLiteral("IT Security"), true};
    s.title = QStringLiteral("Restart to finish the security update");
    s.bodyMd = QStringLiteral("Your Mac downloaded an important update. **Save your work** and restart before Friday so the update can "
                              "finish installing.");
    s.snooze = SnoozePolicy{true, 3, std::chrono::seconds(3600)};
    s.deadlineAt = instant(kNow.addSecs(3 * 3600));
    m.trust.companyName = QStringLiteral("Acme Corporation");
    m.trust.sentAt = instant(kNow.addSecs(-25 * 60));
    m.trust.authorName = QStringLiteral("Dana Whitfield");
    m.trust.audienceReason = QStringLiteral("You use a managed Mac in the London office.");
    if (withLogo) m.trust.logoBytes = logoBytes();
    return m;
}

ItsmMessage link(const QString& url, const QString& subKind, std::optional<QString> fileName, std::optional<std::int64_t> size) {
    ItsmMessage m = notice(NoticeSeverity::info, true);
    RenderSpec& s = m.rendering;
    s.type = CampaignType::link;
    s.severity.reset();
    s.subKind = subKind;
    s.title = subKind == QStringLiteral("installer") ? QStringLiteral("Install the new VPN client") : QStringLiteral("Read the travel policy");
    s.bodyMd = QStringLiteral("Please do this before your next trip.");
    s.deadlineAt.reset();
    LinkTarget target;
    target.rawUrl = url;
    target.url = QUrl(url);
    target.fileName = std::move(fileName);
    target.sizeBytes = size;
    s.link = target;
    return m;
}

class Stage : public QWidget {
public:
    explicit Stage(QWidget* card, int extraBottom = 0) {
        ItsmClock::place(this, ItsmClock{kNow, ItsmTimeFormat()});
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(40, 32, 40, 48 + extraBottom);
        if (card != nullptr) layout->addWidget(card, 0, Qt::AlignTop | Qt::AlignHCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->surface); }
};

template <typename Make>
void render(ShotWriter& writer, const QString& screen, const QString& state, Make make, std::function<void(QWidget*)> after = {},
            int extraBottom = 0) {
    Stage stage(nullptr, extraBottom);
    QWidget* card = make(&stage);
    static_cast<QVBoxLayout*>(stage.layout())->addWidget(card, 0, Qt::AlignTop | Qt::AlignHCenter);
    stage.resize(460, card->sizeHint().height() + 80 + extraBottom);
    stage.show();
    QCoreApplication::processEvents();
    stage.resize(460, card->sizeHint().height() + 80 + extraBottom);
    if (after) after(card);
    // A card follows a part that changed height one turn later, and its host one turn after.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    writer.widget(screen, state, stage, 2.0);
}

NoticeCardInputs noticeInputs(ItsmMessage message) {
    NoticeCardInputs in;
    in.message = std::move(message);
    in.onAcknowledge = [] {};
    in.onSnooze = [](const SnoozeOption&) {};
    in.onDismiss = [] {};
    in.onOpenInbox = [] {};
    return in;
}

LinkCardInputs linkInputs(ItsmMessage message) {
    LinkCardInputs in;
    in.message = std::move(message);
    in.linkPolicy = LinkPolicy({QStringLiteral("downloads.acme.example"), QStringLiteral("*.acme.example")});
    in.onOpen = [](const LinkOpenIntent&) {};
    in.onSnooze = [](const SnoozeOption&) {};
    in.onDismiss = [] {};
    in.onOpenInbox = [] {};
    return in;
}

}  // namespace

SHELL_SHOTS_AREA("campaign-cards") {
    const bool wasManual = ItsmAnimationClock::manual();
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString name = QString::fromLatin1(variant.name);

        render(writer, QStringLiteral("notice-critical-arming"), name, [](QWidget* stage) {
            ItsmHotkeyScope::place(stage, ItsmHotkeyHint::builtIn());
            NoticeCardInputs in = noticeInputs(notice(NoticeSeverity::critical, true));
            in.queueCount = 3;
            auto* card = new NoticeCard(std::move(in), stage);
            return card;
        }, [](QWidget*) { ItsmAnimationClock::advance(std::chrono::milliseconds(500)); });
        ItsmAnimationClock::advance(std::chrono::milliseconds(2000));

        render(writer, QStringLiteral("notice-warning-queue"), name, [](QWidget* stage) {
            NoticeCardInputs in = noticeInputs(notice(NoticeSeverity::warning, true));
            in.queueCount = 3;
            in.upNext = {QStringLiteral("Quarterly security training"), QStringLiteral("New printer in the lobby")};
            return new NoticeCard(std::move(in), stage);
        });

        render(writer, QStringLiteral("notice-acknowledged"), name, [](QWidget* stage) {
            NoticeCardInputs in = noticeInputs(notice(NoticeSeverity::info, true));
            in.acknowledgedAt = kNow.addSecs(-60);
            return new NoticeCard(std::move(in), stage);
        });

        render(
            writer, QStringLiteral("notice-snooze-menu"), name,
            [](QWidget* stage) { return new NoticeCard(noticeInputs(notice(NoticeSeverity::info, true)), stage); },
            [](QWidget* card) {
                static_cast<NoticeCard*>(card)->snoozeAnchor()->open();
                ItsmAnimationClock::advance(std::chrono::milliseconds(16));
            });

        render(
            writer, QStringLiteral("notice-why-panel"), name,
            [](QWidget* stage) { return new NoticeCard(noticeInputs(notice(NoticeSeverity::info, false)), stage); },
            [](QWidget* card) {
                static_cast<NoticeCard*>(card)->footer()->setOpen(true);
                ItsmAnimationClock::advance(std::chrono::milliseconds(400));
                card->adjustSize();
                card->parentWidget()->resize(460, card->sizeHint().height() + 80);
            },
            0);

        render(writer, QStringLiteral("notice-long-rtl"), name, [](QWidget* stage) {
            ItsmMessage m = notice(NoticeSeverity::warning, false);
            m.trust.companyName = QStringLiteral("   ");
            m.rendering.sender.verified = false;
            m.rendering.sender.team = QStringLiteral("צוות אבטחת המידע של המחלקה לתשתיות ומערכות מידע ארגוניות");
            m.rendering.title = QStringLiteral("עדכון אבטחה חשוב: יש להפעיל מחדש את המחשב לפני סוף השבוע כדי להשלים את ההתקנה");
            m.rendering.bodyMd = QStringLiteral("המחשב שלך הוריד עדכון חשוב. **שמור את העבודה** והפעל מחדש לפני יום שישי.\n\n") +
                                 QString(QStringLiteral("A very long paragraph that keeps going so the card must wrap it over many lines. ")).repeated(4);
            m.rendering.degradedFrom = QStringLiteral("survey");
            m.rendering.primaryLabel = QStringLiteral("I have read this and will restart my computer today");
            m.trust.sentAt = instant(kNow.addDays(-3));
            return new NoticeCard(noticeInputs(m), stage);
        });

        render(writer, QStringLiteral("link-installer"), name, [](QWidget* stage) {
            return new LinkCard(linkInputs(link(QStringLiteral("https://downloads.acme.example/vpn/AcmeVPN-4.2.pkg"), QStringLiteral("installer"),
                                                std::nullopt, 48'300'000)),
                                stage);
        });
        render(writer, QStringLiteral("link-pdf"), name, [](QWidget* stage) {
            return new LinkCard(linkInputs(link(QStringLiteral("https://docs.acme.example:443/policies/travel?rev=7#page=2"), QStringLiteral("document"),
                                                QStringLiteral("Travel-Policy-2026.PDF"), 1'610'612)),
                                stage);
        });
        render(writer, QStringLiteral("link-blocked"), name, [](QWidget* stage) {
            ItsmMessage m = link(QStringLiteral("https://files.example.net/tools/update.pkg"), QStringLiteral("installer"), std::nullopt, std::nullopt);
            m.rendering.sticky = true;
            return new LinkCard(linkInputs(m), stage);
        });
        render(writer, QStringLiteral("link-open-failed"), name, [](QWidget* stage) {
            LinkCardInputs in = linkInputs(link(QStringLiteral("https://docs.acme.example/handbook/\u202Efdp.exe"), QStringLiteral("document"),
                                                std::nullopt, 5'242'880));
            in.openFailed = true;
            return new LinkCard(std::move(in), stage);
        });
    }
    ItsmAnimationClock::setManual(wasManual);
}
