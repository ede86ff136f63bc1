// The "campaign-view" area: a notice, a poll, a link and a quiz as `ItsmCampaignView` shows them
// over the real engine, in the card window's look (shadow, height limit, the Inbox reachable from
// the why panel) and in the main window's (no shadow, no inner scroll, "Open Varn Inbox"
// disabled). The engine runs over a store in a private temporary folder, removed at the end; its
// client points at a port nothing answers, and nothing here asks it to send.

#include <QCoreApplication>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/ui/components/notice_card.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/tests/itsm/engine_rig.h"
#include "app/tools/private_home.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;
using jsonRead::Json;

const QDateTime kNow = QDateTime(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

std::string iso(const QDateTime& at) { return at.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

Json campaign(const std::string& id, const std::string& type, const std::string& title, int priority) {
    return Json{{"schema_version", 2},
                {"id", id},
                {"type", type},
                {"title", title},
                {"priority", priority},
                {"sender", Json{{"team", "IT Service Desk"}, {"verified", true}}},
                {"snooze", Json{{"enabled", true}, {"max_count", 3}, {"interval_s", 3600}}}};
}

Json yesNo(const std::string& id, const std::string& prompt) { return Json{{"id", id}, {"qtype", "yes_no"}, {"prompt", prompt}}; }

// The four campaigns, in the order the engine lists them (highest priority first).
std::vector<Json> campaigns() {
    Json notice = campaign("5d0c7a22-8f61-4c3e-9a41-3b2f1e0d9c81", "notice", "The office network is down for maintenance on Saturday", 40);
    notice["sub_kind"] = "info";
    notice["body_md"] = "Wi-Fi and the VPN are off from **8:00 to 12:00**. Save your work to the cloud first.";

    Json poll = campaign("5d0c7a22-8f61-4c3e-9a41-3b2f1e0d9c82", "poll", "Rate the new laptop setup", 30);
    poll["questions"] = Json::array({yesNo("q1", "Was your laptop ready on your first day?"), yesNo("q2", "Did you get the apps you needed?")});

    Json link = campaign("5d0c7a22-8f61-4c3e-9a41-3b2f1e0d9c83", "link", "Read the updated travel policy", 20);
    link["sub_kind"] = "document";
    link["link"] = Json{{"url", "https://docs.acme.example/policies/travel-2026.pdf"}, {"size_bytes", 1610612}};

    Json quiz = campaign("5d0c7a22-8f61-4c3e-9a41-3b2f1e0d9c84", "quiz", "Spot the phishing email", 10);
    quiz["sub_kind"] = "security_awareness";
    quiz["sticky"] = true;
    quiz["questions"] = Json::array({yesNo("q1", "Is a link to acme-payroll.example.net safe?"), yesNo("q2", "Can IT ask you for your password?")});
    quiz["quiz"] = Json{{"time_limit_s", 300}, {"pass_pct", 70}, {"reveal_answers", true}};
    return {notice, poll, link, quiz};
}

// The held campaigns, put in the engine's state as a delivered page would.
void holdCampaigns(ItsmState& state) {
    state.enabled = true;
    state.firstName = QStringLiteral("Ana");
    state.branding = Json{{"company_name", "Acme Corporation"}};
    state.linkAllowList = std::vector<QString>{QStringLiteral("docs.acme.example")};
    const jsonRead::Instant received = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    for (const Json& rendering : campaigns()) {
        CampaignRecord made;
        made.id = QString::fromStdString(rendering.at("id").get<std::string>());
        made.rev = 1;
        made.renderSpec = rendering;
        made.trust = Json{{"sent_at", iso(kNow.addSecs(-40 * 60))}, {"author_name", "Sam Okafor"}};
        made.receivedAt = received;
        state.campaigns.put(made);
    }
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

void render(ShotWriter& writer, ItsmEngine& engine, const QString& id, const QString& screen, const QString& state, const Look& look) {
    const std::optional<ItsmMessage> message = engine.message(id);
    if (!message) {
        qWarning("campaign-view: the engine holds no %s", qPrintable(id));
        return;
    }
    Stage stage;
    ItsmCampaignViewInputs in;
    in.message = *message;
    in.maxHeight = look.maxHeight;
    in.floating = look.floating;
    if (look.withInbox) in.onOpenInbox = [] {};
    auto* view = new ItsmCampaignView(engine, std::move(in), &stage);
    static_cast<QVBoxLayout*>(stage.layout())->addWidget(view, 0, Qt::AlignTop | Qt::AlignHCenter);
    stage.resize(460, view->sizeHint().height() + 80);
    stage.show();
    QCoreApplication::processEvents();
    if (auto* notice = dynamic_cast<NoticeCard*>(view->card())) {
        notice->footer()->setOpen(true);
        ItsmAnimationClock::advance(400ms);
        QCoreApplication::processEvents();
    }
    stage.resize(460, view->sizeHint().height() + 80);
    QCoreApplication::processEvents();
    writer.widget(screen, state, stage, 2.0);
}

}  // namespace

SHELL_SHOTS_AREA("campaign-view") {
    const bool wasManual = ItsmAnimationClock::manual();
    ItsmAnimationClock::setManual(true);
    {
        const PrivateHome home;
        EngineRig rig;
        if (!rig.folder()) {
            qWarning("campaign-view: no private folder for the engine's store; no pictures");
        } else {
            ItsmEngine* engine = &rig.start();
            holdCampaigns(rig.store.state());
            const struct {
                const char* screen;
                const char* id;
            } kCards[] = {{"notice", "5d0c7a22-8f61-4c3e-9a41-3b2f1e0d9c81"},
                          {"poll", "5d0c7a22-8f61-4c3e-9a41-3b2f1e0d9c82"},
                          {"link", "5d0c7a22-8f61-4c3e-9a41-3b2f1e0d9c83"},
                          {"quiz", "5d0c7a22-8f61-4c3e-9a41-3b2f1e0d9c84"}};
            for (const ShotVariant& variant : shotVariants()) {
                writer.setAppearance(variant.state);
                for (const Look& look : kLooks) {
                    const QString state = QString::fromLatin1(look.name) + u'-' + QString::fromLatin1(variant.name);
                    for (const auto& card : kCards)
                        render(writer, *engine, QString::fromLatin1(card.id), QString::fromLatin1(card.screen), state, look);
                }
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ItsmAnimationClock::setManual(wasManual);
}
