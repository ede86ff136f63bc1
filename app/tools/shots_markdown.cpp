// The "markdown" area: organisation text as the cards show it, in each variant on a card-wide
// column: every block kind, inline styles, an allowed and a refused link, a quoted e-mail, a
// right-to-left paragraph in a left-to-right card, auto-direction titles, and a focused link.

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/model/link_policy.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/markdown.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tools/shell_shots.h"

namespace {

class Surface : public QWidget {
public:
    Surface() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 16);
        layout->setSpacing(12);
        setFixedWidth(380);
        setLayoutDirection(Qt::LeftToRight);
    }
    void add(QWidget* widget) { static_cast<QVBoxLayout*>(layout())->addWidget(widget); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->surface); }
};

void render(ShotWriter& writer, const QString& screen, const QString& state, Surface& surface) {
    surface.resize(380, surface.heightForWidth(380) > 0 ? surface.heightForWidth(380) : surface.sizeHint().height());
    surface.layout()->activate();
    writer.widget(screen, state, surface, 2.0);
}

const QString kBody = QStringLiteral(
    "Hello team,\n"
    "this week we move the **VPN gateway** to a new address.\n"
    "\n"
    "What you need to do, *before Friday*:\n"
    "- Restart your Mac once the update is in,\n"
    "  so the new profile is used.\n"
    "- Keep `Varn` running.\n"
    "1. Open the guide\n"
    "1. Follow the steps\n"
    "\n"
    "```\n"
    "vpn.status = *connected*\n"
    "```\n"
    "\n"
    "Read [the guide](https://docs.example.com/vpn) or [the blog](https://blog.other.net/post).\n"
    "\n"
    "> **From:** IT desk\n"
    "> **Subject:** Gateway move\n"
    "> > Earlier: the old gateway retires on Monday.\n");

const QString kHebrew = QString::fromUtf8(
    "שלום לכולם, השבוע אנו מעבירים את שער ה-VPN לכתובת חדשה. אנא הפעילו מחדש את המחשב.\n\n"
    "This paragraph stays left to right.");

}  // namespace

SHELL_SHOTS_AREA("markdown") {
    static const LinkPolicy policy(QStringList{QStringLiteral("docs.example.com")});
    const auto onLink = [](const QUrl&) {};
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString state = QString::fromLatin1(variant.name);
        {
            Surface surface;
            ItsmLinkScope::place(&surface, ItsmLinkScope::bind(&policy, &LinkPolicy::allowsBodyLink));
            surface.add(new ItsmMarkdown(kBody, onLink));
            render(writer, QStringLiteral("body"), state, surface);
        }
        {
            Surface surface;
            const ItsmThemePtr theme = ItsmTheme::of(&surface);
            surface.add(new ItsmAutoDirText(QString::fromUtf8("עדכון אבטחה חשוב"), theme->typography->heading, theme->colors->textPrimary));
            surface.add(new ItsmMarkdown(kHebrew, onLink));
            surface.add(new ItsmAutoDirText(QStringLiteral("A left-to-right title"), theme->typography->heading, theme->colors->textPrimary));
            surface.add(new ItsmMarkdown(QString::fromUtf8("- פריט ראשון\n- פריט שני עם [קישור](https://docs.example.com/he)"), onLink));
            render(writer, QStringLiteral("bidi"), state, surface);
        }
        {
            Surface surface;
            auto* markdown = new ItsmMarkdown(
                QStringLiteral("Small print of a poll: see [the privacy note](https://docs.example.com/privacy) for details."),
                onLink, ItsmMarkdownStyle{&ItsmTypography::bodySmall, &ItsmColors::textSecondary});
            surface.add(markdown);
            surface.add(new ItsmMarkdown(QString()));  // an empty body takes no room
            render(writer, QStringLiteral("link"), state + QStringLiteral("-rest"), surface);
            surface.show();
            QApplication::setActiveWindow(&surface);
            for (QWidget* child : markdown->findChildren<QWidget*>())
                if (auto* link = dynamic_cast<_InlineLink*>(child)) link->setFocus(Qt::TabFocusReason);
            render(writer, QStringLiteral("link"), state + QStringLiteral("-focused"), surface);
            surface.hide();
        }
    }
}
