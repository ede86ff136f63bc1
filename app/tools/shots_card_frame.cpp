// The "card-frame" area: the card frame with header, body, actions and footer at depth 0, 1 and
// 2; a long body clipped at a 470 height limit with its scrollbar, and the same under software
// rendering (plain scrollbar); the large-text layout (footer scrolling, actions pinned); the
// outlined frame of the shell screens; and the key caps of both hotkeys and of the built-in hint.
// Every state in each variant.

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/severity_band.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/window/hotkey_scope.h"
#include "app/itsm/window/itsm_hotkey.h"
#include "app/itsm/window/keycap.h"
#include "app/start/rendering_probe.h"
#include "app/tools/shell_shots.h"

namespace {

// The reader's text scale applied to a style (the large-text pictures draw at the scale).
ItsmTextStyle scaled(ItsmTextStyle style, double scale) {
    style.size *= scale;
    // The line height grows with the size so their ratio stays the same: at scale 2.0 both double,
    // while a larger size alone would crowd the lines of a wrapped paragraph.
    style.lineHeight *= scale;
    return style;
}

// The layout makes each child a child of the new box, so deleting the box deletes them all. The
// box itself is returned without a parent, and the caller has to put it into a widget that will
// own it.
QWidget* padded(const QMargins& margins, const std::vector<QWidget*>& children, int spacing) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    for (QWidget* child : children) layout->addWidget(child);
    return box;
}

// The footer band as the trust footer draws it: the footer fill, rounded with the card below.
class FooterBand : public QWidget {
public:
    explicit FooterBand(QWidget* child) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 9, 16, 10);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = theme->radii->card;
        QPainterPath path;
        // The path starts one radius above the widget, so the upper rounded corners fall outside
        // it and only the lower two are seen. With a radius of 12, for example, the path begins at
        // y = -12 and its sides are already straight at y = 0, where the band meets the content
        // above.
        path.addRoundedRect(QRectF(rect()).adjusted(0, -radius, 0, 0), radius, radius);
        // Cuts away the part of the path that reaches above the band, which leaves a straight top
        // edge.
        painter.setClipRect(rect());
        painter.fillPath(path, theme->colors->footer);
    }
};

// The pieces of one card, still without a parent. The primary button is not a fifth piece: it
// already sits inside the actions widget, and the pointer is kept only so the card can be told
// where the focus goes.
struct Frame {
    QWidget* header;
    QWidget* body;
    QWidget* actions;
    QWidget* footer;
    QWidget* primary;
};

// A notice-like frame: severity and title, paragraphs, two buttons and a footer band.
Frame frameParts(const ItsmThemePtr& theme, int paragraphs, double scale) {
    const auto& type = *theme->typography;
    const auto& colors = *theme->colors;
    auto* title = new ItsmTextLabel(QStringLiteral("Restart to finish the security update"), scaled(type.heading, scale), colors.textPrimary);
    auto* sender = new ItsmTextLabel(QStringLiteral("IT Security · Acme Corporation"), scaled(type.headerLabel, scale), colors.textSecondary);
    QWidget* header = padded(QMargins(16, 12, 16, 0), {new SeverityBand(NoticeSeverity::warning), sender, title}, 8);

    std::vector<QWidget*> lines;
    for (int i = 0; i < paragraphs; ++i) {
        // Numbered from 1, so a picture of a clipped body shows which paragraphs are in view.
        lines.push_back(new ItsmTextLabel(
            QStringLiteral("%1. Your Mac downloaded an important update. Save your work and restart before Friday, 5 PM, so the update "
                           "can finish installing.")
                .arg(i + 1),
            scaled(type.body, scale), colors.textPrimary));
    }
    QWidget* body = padded(QMargins(16, 12, 16, 16), lines, 12);

    auto* bar = new EqualButtonBar;
    // Kept in a variable because the frame hands it on as the focus target; the second button
    // needs no such handle.
    auto* primary = new ItsmButton(QStringLiteral("Restart now"), ItsmButtonKind::primary);
    bar->addButton(primary);
    bar->addButton(new ItsmButton(QStringLiteral("Remind me later")));
    QWidget* actions = padded(QMargins(16, 0, 16, 16), {bar}, 0);

    auto* footerText = new ItsmTextLabel(QStringLiteral("Sent by your IT team through Varn · Mon 9:05 AM"), scaled(type.caption, scale),
                                         colors.textSecondary);
    auto* footer = new FooterBand(footerText);
    return {header, body, actions, footer, primary};
}

// The card on the window surface with room for its shadow.
class Stage : public QWidget {
public:
    // The card becomes a child of the stage and is deleted with it. The side margins leave 460 - 2
    // * 40 = 380 for the card, and the top and bottom margins add up to the 80 that renderCard
    // puts on top of the card's height, so the two places must change together.
    explicit Stage(ItsmCard* card) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(40, 32, 40, 48);
        // The alignment keeps the card at its own size in the top centre; without it the layout
        // would stretch the card over all the space it gets.
        layout->addWidget(card, 0, Qt::AlignTop | Qt::AlignHCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->surface); }
};

// Builds the card, places it on a stage that lives on the stack, and takes the picture at scale 2.
// The card and its widgets end with the stage, so the parts passed in cannot be used again.
void renderCard(ShotWriter& writer, const QString& screen, const QString& state, ItsmCardParts parts) {
    auto* card = new ItsmCard(std::move(parts));
    Stage stage(card);
    stage.resize(460, card->sizeHint().height() + 80);
    stage.show();
    // The height is read a second time because showing the stage applies styles and lays out the
    // children, which can change the size hint. A card with a hint of 300 gets a stage of 380.
    stage.resize(460, card->sizeHint().height() + 80);
    writer.widget(screen, state, stage, 2.0);
}

// Each call builds new widgets, since a widget can have only one parent: one result serves one
// card. The caller then adjusts depth, height limit or outline before it passes the parts on to
// renderCard.
ItsmCardParts cardParts(const ItsmThemePtr& theme, int paragraphs, double scale = 1.0) {
    const Frame frame = frameParts(theme, paragraphs, scale);
    ItsmCardParts parts;
    parts.semanticLabel = QStringLiteral("Warning from Acme Corporation, IT Security");
    parts.header = frame.header;
    parts.body = frame.body;
    parts.actions = frame.actions;
    parts.footer = frame.footer;
    parts.primaryFocus = frame.primary;
    parts.shadow = true;
    return parts;
}

}  // namespace

// For each variant this takes eight pictures: three depths, the long body twice, large text, the
// outlined frame and the key caps. The appearance is set first, because the theme is asked for
// right after it and gives the labels their colours.
SHELL_SHOTS_AREA("card-frame") {
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString name = QString::fromLatin1(variant.name);
        // The labels take their styles when they are built, before there is a card to ask for the
        // theme, so an empty widget is used to look it up.
        QWidget probe;
        const ItsmThemePtr theme = ItsmTheme::of(&probe);

        for (int depth = 0; depth <= 2; ++depth) {
            ItsmCardParts parts = cardParts(theme, 2);
            parts.depth = depth;
            renderCard(writer, QStringLiteral("frame-depth%1").arg(depth), name, std::move(parts));
        }
        {
            // Twelve paragraphs make the body overflow: the gaps between them (11 * 12 = 132) and
            // the body's padding (28) already use 160 of the 470 before a line of text is counted.
            ItsmCardParts parts = cardParts(theme, 12);
            parts.maxHeight = 470;
            parts.depth = 1;
            renderCard(writer, QStringLiteral("long-body"), name, std::move(parts));
        }
        {
            // These flags are shared by the whole program. They are set before the card is built,
            // so both building and drawing happen under them.
            softwareRenderingFlags().setAll(true);
            ItsmCardParts parts = cardParts(theme, 12);
            parts.maxHeight = 470;
            renderCard(writer, QStringLiteral("long-body-software"), name, std::move(parts));
            // Reset only after renderCard has returned, because the picture is taken inside it.
            // Left on, the flags would carry over into the pictures that follow.
            softwareRenderingFlags().setAll(false);
        }
        {
            // A copy is changed, so the variant itself keeps its own text scale for the pictures
            // after this one.
            AppearanceState large = variant.state;
            large.textScale = 2.0;
            writer.setAppearance(large);
            // The theme was read before the scale changed, so the same factor is passed in here
            // and applied to each label style by hand.
            ItsmCardParts parts = cardParts(theme, 3, large.textScale);
            parts.maxHeight = 470;
            renderCard(writer, QStringLiteral("large-text"), name, std::move(parts));
            // The writer keeps an appearance until it gets another one; without this the outlined
            // and key cap pictures would be taken at the large scale.
            writer.setAppearance(variant.state);
        }
        {
            ItsmCardParts parts = cardParts(theme, 1);
            parts.outlined = true;
            parts.sheen = true;
            // cardParts turns the shadow on, so the outlined card has to turn it off again.
            parts.shadow = false;
            parts.depth = 2;
            renderCard(writer, QStringLiteral("outlined"), name, std::move(parts));
        }
        {
            // The caps of both hotkeys the app asks for, and of the built-in hint.
            auto* column = new QWidget;
            auto* layout = new QVBoxLayout(column);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->setSpacing(10);
            for (const ItsmHotkey& hotkey : {ItsmHotkey{11, 79, false}, ItsmHotkey{15, 79, false}})
                layout->addWidget(new KeycapRow(hotkey.keycaps(), hotkey.spoken()));
            const ItsmHotkeyHint& builtIn = ItsmHotkeyHint::builtIn();
            layout->addWidget(new KeycapRow(builtIn.keycaps, builtIn.spoken));
            // Built directly and not through cardParts: this card has only a header and a body,
            // and the fields for actions, footer and focus keep their defaults.
            ItsmCardParts parts;
            parts.header = padded(QMargins(16, 12, 16, 0),
                                  {new ItsmTextLabel(QStringLiteral("Hotkeys"), theme->typography->heading, theme->colors->textPrimary)}, 0);
            parts.body = column;
            parts.shadow = true;
            renderCard(writer, QStringLiteral("keycaps"), name, std::move(parts));
        }
    }
}
