// The "card-parts" area: the severity bands, meta rows, pills, an inline error, and the queue
// views for 1, 3 and 8 messages, in each variant on a card-wide column.

#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/queue_indicator.h"
#include "app/itsm/ui/components/severity_band.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tools/shell_shots.h"

namespace {

// A card-wide surface with the card body's padding.
class Surface : public QWidget {
public:
    // The fixed width is the same 380 that render passes when it asks for the height. Less the
    // side margins, 380 - 32 = 348 remains for each part.
    Surface() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 16);
        layout->setSpacing(12);
        setFixedWidth(380);
    }
    // The cast holds because the constructor installs a QVBoxLayout and nothing here replaces it.
    // The surface becomes the parent of the widget and deletes it when the block that declares the
    // surface ends.
    void add(QWidget* widget) { static_cast<QVBoxLayout*>(layout())->addWidget(widget); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->surface); }
};

void render(ShotWriter& writer, const QString& screen, const QString& state, Surface& surface) {
    surface.adjustSize();
    // Labels that wrap make the height depend on the width, so the height is asked for at 380. A
    // widget whose layout has no such dependence answers -1, and the height of the size hint is
    // used instead.
    surface.resize(380, surface.heightForWidth(380) > 0 ? surface.heightForWidth(380) : surface.sizeHint().height());
    writer.widget(screen, state, surface, 2.0);
}

}  // namespace

SHELL_SHOTS_AREA("card-parts") {
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString state = QString::fromLatin1(variant.name);
        {
            Surface surface;
            surface.add(new SeverityBand(NoticeSeverity::info));
            surface.add(new SeverityBand(NoticeSeverity::warning));
            surface.add(new SeverityBand(NoticeSeverity::critical));
            surface.add(new ItsmMetaRow(&ItsmGlyphs::clock(), QStringLiteral("Due tomorrow at 9:00 AM")));
            surface.add(new ItsmMetaRow(nullptr, QStringLiteral("Sent Mon 9:05 AM"), true));
            auto* pill = new ItsmPill(ItsmGlyphs::document(), QStringLiteral("Document"));
            // The pill gets a row of its own with a stretch after it, so it stays at its natural
            // width on the left. Added straight to the surface, it could be stretched across the
            // column.
            auto* pillRow = new QWidget;
            auto* pillLayout = new QHBoxLayout(pillRow);
            pillLayout->setContentsMargins(0, 0, 0, 0);
            pillLayout->addWidget(pill);
            pillLayout->addStretch();
            surface.add(pillRow);
            // The label is built before it has a parent, so its style and colour are looked up
            // through the surface it will end up in.
            surface.add(new ItsmLayerBox(new ItsmTextLabel(QStringLiteral("A layer box holds quoted or boxed content inside a card."),
                                                           ItsmTheme::of(&surface)->typography->bodySmall,
                                                           ItsmTheme::of(&surface)->colors->textPrimary),
                                         QMargins(12, 10, 12, 10)));
            surface.add(new InlineError(QStringLiteral("Choose an answer before you send.")));
            render(writer, QStringLiteral("parts"), state, surface);
        }
        {
            Surface surface;
            // The first argument stays at 1 while the count changes, so the three indicators
            // differ only in the length of the queue.
            for (const int count : {1, 3, 8}) surface.add(new QueueIndicator(1, count));
            surface.add(new QueueWaitingNote(1));
            surface.add(new QueueWaitingNote(2));
            surface.add(new QueueUpNext({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")}));
            // A list of twelve titles follows the one of three, to show the same view with far
            // more entries than the short list has.
            QStringList many;
            for (int i = 1; i <= 12; ++i) many << QStringLiteral("Quarterly security training, part %1").arg(i);
            surface.add(new QueueUpNext(many));
            render(writer, QStringLiteral("queue"), state, surface);
        }
    }
}
