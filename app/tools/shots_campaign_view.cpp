// The "campaign-view" area: a notice, a poll, a link and a quiz as the campaign view hands them
// to each host: in the card window's look (shadow, height limit, the Inbox reachable from the
// why panel) and in the main window's (no shadow, no inner scroll, "Open Varn Inbox" disabled).
// The cards get the inputs the view gives them; the engine behind the view is not needed for a
// picture. Every state in each variant.

#include <QCoreApplication>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

#include "app/itsm/ui/components/link_card.h"
#include "app/itsm/ui/components/notice_card.h"
#include "app/itsm/ui/components/poll_card.h"
#include "app/itsm/ui/components/quiz_card.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

const QDateTime kNow = QDateTime(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

jsonRead::Instant instant(const QDateTime& at) { return jsonRead::Instant(std::chrono::milliseconds(at.toMSecsSinceEpoch())); }

ItsmMessage base(CampaignType type, QString title) {
    ItsmMessage m;
    RenderSpec& s = m.rendering;
    s.id = QStringLiteral("5d0c7a22-8f61-4c3e-9a41-3b2f1e0d9c88");
    s.type = type;
    s.sender = Sender{QStringLiteral("IT Service Desk"), true};
    s.title = std::move(title);
    s.snooze = SnoozePolicy{true, 3, 3600s};
    m.trust.companyName = QStringLiteral("Acme Corporation");
    m.trust.sentAt = instant(kNow.addSecs(-40 * 60));
    m.trust.authorName = QStringLiteral("Sam Okafor");
    return m;
}

Question yesNo(const QString& id, const QString& prompt) {
    Question q;
    q.id = id;
    q.qtype = QuestionType::yesNo;
    q.prompt = prompt;
    return q;
}

class Stage : public QWidget {
public:
    Stage() {
        ItsmClock::place(this, ItsmClock{kNow, ItsmTimeFormat()});
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(40, 32, 40, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->surface); }
};

// How each host sets the view up.
struct Look {
    const char* name;
    std::optional<int> maxHeight;
    bool floating;
    bool withInbox;
};
const Look kLooks[] = {{"card-window", 520, true, true}, {"main-window", std::nullopt, false, false}};

template <typename Make>
void render(ShotWriter& writer, const QString& screen, const QString& state, Make make, bool openWhy) {
    Stage stage;
    QWidget* card = make(&stage);
    static_cast<QVBoxLayout*>(stage.layout())->addWidget(card, 0, Qt::AlignTop | Qt::AlignHCenter);
    stage.resize(460, card->sizeHint().height() + 80);
    stage.show();
    QCoreApplication::processEvents();
    if (openWhy) {
        if (auto* notice = dynamic_cast<NoticeCard*>(card)) notice->footer()->setOpen(true);
        ItsmAnimationClock::advance(400ms);
        QCoreApplication::processEvents();
    }
    stage.resize(460, card->sizeHint().height() + 80);
    QCoreApplication::processEvents();
    writer.widget(screen, state, stage, 2.0);
}

}  // namespace

SHELL_SHOTS_AREA("campaign-view") {
    const bool wasManual = ItsmAnimationClock::manual();
    ItsmAnimationClock::setManual(true);
    std::unique_ptr<QuizTimerController> timer =
        std::make_unique<QuizTimerController>([] { return QuizTimerController::Duration(0); }, 300s, 300s, 0s);
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString name = QString::fromLatin1(variant.name);
        for (const Look& look : kLooks) {
            const QString state = QString::fromLatin1(look.name) + u'-' + name;
            const std::function<void()> inbox = look.withInbox ? std::function<void()>([] {}) : std::function<void()>();

            render(writer, QStringLiteral("notice"), state, [&](QWidget* stage) {
                NoticeCardInputs in;
                in.message = base(CampaignType::notice, QStringLiteral("The office network is down for maintenance on Saturday"));
                in.message.rendering.severity = NoticeSeverity::info;
                in.message.rendering.bodyMd = QStringLiteral("Wi-Fi and the VPN are off from **8:00 to 12:00**. Save your work to the cloud first.");
                in.onAcknowledge = [] {};
                in.onSnooze = [](const SnoozeOption&) {};
                in.onDismiss = [] {};
                in.onOpenInbox = inbox;
                in.queueCount = 3;
                in.upNext = {QStringLiteral("Rate the new laptop setup"), QStringLiteral("Spot the phishing email")};
                in.maxHeight = look.maxHeight;
                in.floating = look.floating;
                return new NoticeCard(std::move(in), stage);
            }, true);

            render(writer, QStringLiteral("poll"), state, [&](QWidget* stage) {
                PollCardInputs in;
                in.message = base(CampaignType::poll, QStringLiteral("Rate the new laptop setup"));
                in.message.rendering.questions = {yesNo(QStringLiteral("q1"), QStringLiteral("Was your laptop ready on your first day?")),
                                                  yesNo(QStringLiteral("q2"), QStringLiteral("Did you get the apps you needed?"))};
                in.onDraftChanged = [](const AnswerDraft&) {};
                in.onSubmit = [](const PollSubmission&) {};
                in.onSnooze = [](const SnoozeOption&) {};
                in.onDismiss = [] {};
                in.onFinish = [] {};
                in.onOpenInbox = inbox;
                in.queueCount = 2;
                in.maxHeight = look.maxHeight;
                in.floating = look.floating;
                return new PollCard(std::move(in), stage);
            }, false);

            render(writer, QStringLiteral("link"), state, [&](QWidget* stage) {
                LinkCardInputs in;
                in.message = base(CampaignType::link, QStringLiteral("Read the updated travel policy"));
                in.message.rendering.subKind = QStringLiteral("document");
                LinkTarget target;
                target.rawUrl = QStringLiteral("https://docs.acme.example/policies/travel-2026.pdf");
                target.url = QUrl(target.rawUrl);
                target.sizeBytes = 1'610'612;
                in.message.rendering.link = target;
                in.linkPolicy = LinkPolicy({QStringLiteral("docs.acme.example")});
                in.onOpen = [](const LinkOpenIntent&) {};
                in.onSnooze = [](const SnoozeOption&) {};
                in.onDismiss = [] {};
                in.onOpenInbox = inbox;
                in.maxHeight = look.maxHeight;
                in.floating = look.floating;
                return new LinkCard(std::move(in), stage);
            }, false);

            render(writer, QStringLiteral("quiz"), state, [&](QWidget* stage) {
                QuizCardInputs in;
                in.message = base(CampaignType::quiz, QStringLiteral("Spot the phishing email"));
                in.message.rendering.subKind = QStringLiteral("security_awareness");
                in.message.rendering.sticky = true;
                in.message.rendering.questions = {yesNo(QStringLiteral("q1"), QStringLiteral("Is a link to acme-payroll.example.net safe?")),
                                                  yesNo(QStringLiteral("q2"), QStringLiteral("Can IT ask you for your password?"))};
                in.message.rendering.quiz = QuizSettings{300s, 70, true, QuizRetake{}};
                in.timer = timer.get();
                in.phase = QuizPhase::intro;
                in.onStart = [] {};
                in.onSubmit = [](const QuizSubmission&) {};
                in.onSnooze = [](const SnoozeOption&) {};
                in.onFinish = [] {};
                in.onOpenInbox = inbox;
                in.maxHeight = look.maxHeight;
                in.floating = look.floating;
                return new QuizCard(std::move(in), stage);
            }, false);
        }
    }
    ItsmAnimationClock::setManual(wasManual);
}
