// The "motion" area: a card presence part-way in and out, a fade-through half-way, the glass
// backdrop with the pointer sheen, and the scroll view with its platform and plain scrollbars,
// in each variant. Animations are stopped at chosen instants on the stepped animation clock.

#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/severity_band.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/glass_backdrop.h"
#include "app/itsm/ui/foundation/pointer_sheen.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/start/rendering_probe.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

QWidget* cardContent(const QString& title, int paragraphs = 2) {
    auto* content = new QWidget;
    const ItsmThemePtr theme = ItsmTheme::of(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(new SeverityBand(NoticeSeverity::warning));
    layout->addWidget(new ItsmTextLabel(title, theme->typography->heading, theme->colors->textPrimary));
    for (int i = 0; i < paragraphs; ++i)
        layout->addWidget(new ItsmTextLabel(QStringLiteral("Paragraph %1: please restart your Mac before Friday so the security "
                                                           "update can finish installing.")
                                                .arg(i + 1),
                                            theme->typography->body, theme->colors->textPrimary));
    layout->addStretch();
    return content;
}

// A picture of `widget` on the theme's surface with room around it.
class Stage : public QWidget {
public:
    explicit Stage(QWidget* child) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->surface); }
};

}  // namespace

SHELL_SHOTS_AREA("motion") {
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString name = QString::fromLatin1(variant.name);
        // The card presence at a third of its entrance and half-way out.
        for (const auto& [state, exiting] : {std::pair{"entering-third", false}, std::pair{"exiting-half", true}}) {
            ItsmPresenceController controller(exiting ? ItsmPresencePhase::shown : ItsmPresencePhase::concealed);
            auto* presence = new ItsmPresence(&controller, new GlassBackdrop(cardContent("Restart required")),
                                              ItsmPresenceKind::card, QPointF(0, 1));
            Stage stage(presence);
            stage.resize(428, 360);
            stage.show();
            if (exiting) {
                controller.exit();
                ItsmAnimationClock::advance(75ms);
            } else {
                controller.enter();
                ItsmAnimationClock::advance(80ms);
            }
            writer.widget(QStringLiteral("presence"), name + u'-' + QString::fromLatin1(state), stage, 2.0);
            ItsmAnimationClock::advance(1s);
        }
        {
            auto* switcher = new FadeThroughSwitcher;
            Stage stage(switcher);
            stage.resize(428, 360);
            switcher->setChild(cardContent("First page"), QStringLiteral("one"));
            stage.show();
            switcher->setChild(cardContent("Second page", 1), QStringLiteral("two"));
            ItsmAnimationClock::advance(64ms);
            writer.widget(QStringLiteral("fade-through"), name + QStringLiteral("-30-percent"), stage, 2.0);
            ItsmAnimationClock::advance(1s);
        }
        {
            // As the card frame stacks them: the light over the backdrop's fill, under the content.
            auto* sheen = new PointerSheen(cardContent("Pointer over the card"));
            Stage stage(new GlassBackdrop(sheen));
            stage.resize(428, 360);
            stage.show();
            sheen->pointerMoved(QPointF(120, 90));
            ItsmAnimationClock::advance(300ms);
            writer.widget(QStringLiteral("sheen"), name, stage, 2.0);
        }
        for (const bool software : {false, true}) {
            softwareRenderingFlags().setAll(software);
            auto* view = new SmoothScrollView(cardContent("A long body", 8));
            Stage stage(view);
            stage.resize(428, 360);
            stage.show();
            view->jumpTo(120);
            writer.widget(QStringLiteral("scroll"), name + (software ? QStringLiteral("-plain") : QStringLiteral("-platform")), stage, 2.0);
        }
        softwareRenderingFlags().setAll(false);
    }
    ItsmAnimationClock::setManual(false);
}
