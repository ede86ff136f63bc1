#include "app/shell/ui/screens/tray_flyout.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/entrance.h"
#include "app/shell/ui/components/marks.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/status_parts.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

constexpr int kTipEntrance = 7;

// The footer band: the theme's footer colour under a 1 px stroke line.
class FooterBand : public QWidget {
public:
    FooterBand() {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 10, 16, 12);
        column->setSpacing(2);
    }
    void addLine(const QString& text) {
        auto* line = new ShellLabel(text, ShellLabel::style(&ItsmTypography::caption), ShellLabel::secondary());
        static_cast<QVBoxLayout*>(layout())->addWidget(line);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        QPainter painter(this);
        painter.fillRect(rect(), theme->colors->footer);
        painter.fillRect(QRect(0, 0, width(), 1), theme->colors->cardStroke);
    }
};

ItsmIconButton* iconButton(const ItsmGlyph& glyph, const QString& label, std::function<void()> onPressed) {
    auto* button = new ItsmIconButton(glyph, label);
    button->setOnPressed(std::move(onPressed));
    button->setTooltip(true);
    return button;
}

}  // namespace

ShellMainFlyout::ShellMainFlyout(FlyoutInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    const FlyoutCallbacks& callbacks = inputs_.callbacks;
    const ProtectionSnapshot& snapshot = inputs_.snapshot;
    waiting_ = inputs_.inbox.attentionCountIn(InboxFilter::all);
    const std::optional<OfflineBannerModel> banner = OfflineBannerModel::from(snapshot, inputs_.now, inputs_.timeFormat);
    const CloudRowModel cloudRow = CloudRowModel::from(snapshot.cloud, inputs_.now, inputs_.timeFormat);
    const std::optional<InboxItem> latest = inputs_.inbox.latestSecurityEvent();

    // Header.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 10, 4);
    headerRow->setSpacing(0);
    headerRow->addWidget(new ShellMark(20), 0, Qt::AlignVCenter);
    headerRow->addSpacing(10);
    auto* title = new ShellLabel(QStringLiteral("Varn"), ShellLabel::style(&ItsmTypography::heading), ShellLabel::primary());
    title->setHeading(true);
    title->setWrap(false);
    headerRow->addWidget(title, 1, Qt::AlignVCenter);
    inbox_ = new BadgedIconButton(ShellGlyphs::inTray(), QStringLiteral("Inbox"), waiting_, callbacks.openInbox);
    headerRow->addWidget(inbox_, 0, Qt::AlignVCenter);
    if (callbacks.openMain) {
        headerRow->addSpacing(2);
        headerRow->addWidget(iconButton(ShellGlyphs::window(), QStringLiteral("Open Varn"), callbacks.openMain), 0, Qt::AlignVCenter);
    }
    headerRow->addSpacing(2);
    headerRow->addWidget(iconButton(ShellGlyphs::moreDots(), QStringLiteral("About Varn and device info"), callbacks.openAbout), 0,
                         Qt::AlignVCenter);

    // Body.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(8);
    hero_ = new StatusHero(snapshot.overall(), snapshot.headline(), banner ? QString() : snapshot.subline(inputs_.now, inputs_.timeFormat),
                           snapshot.announcement(), QMargins(0, 4, 0, 8));
    column->addWidget(hero_);
    if (snapshot.cloud.state != CloudLinkState::removed) {
        if (banner) rows_.append(new OfflineBanner(*banner));
        if (inputs_.ztna.phase != ZtnaPhase::off) rows_.append(new SecureAccessTile(inputs_.ztna, callbacks.openSecureAccess));
        rows_.append(new StatusRowCard(ShellGlyphs::circularArrow(), snapshot.update.title(), snapshot.update.subtitle()));
        const bool troubled = snapshot.cloud.state == CloudLinkState::offline || snapshot.cloud.state == CloudLinkState::error;
        rows_.append(new StatusRowCard(troubled ? ShellGlyphs::cloudCrossed() : ShellGlyphs::cloudCheck(), cloudRow.title, cloudRow.subtitle,
                                       troubled ? &ItsmColors::cautionForeground : nullptr));
        if (latest && callbacks.openInbox) {
            rows_.append(new EventPeekRow(latest->title, inputs_.timeFormat.sentTime(latest->time, inputs_.now), waiting_, callbacks.openInbox,
                                          ShellGlyphs::forEvent(latest->eventKind)));
        }
        for (QWidget* row : rows_) column->addWidget(row);
        if (inputs_.tip) {
            auto* tip = new TipOfDayRow(*inputs_.tip);
            rows_.append(tip);
            column->addWidget(new StaggeredEntrance(kTipEntrance, tip));
        }
    }

    // Footer.
    auto* footer = new FooterBand;
    footer_ << inputs_.device.footerLine();
    if (const std::optional<QString> status = inputs_.device.statusLine(snapshot.cloud.state)) footer_ << *status;
    for (const QString& line : footer_) footer->addLine(line);

    ItsmCardParts parts;
    parts.semanticLabel = QStringLiteral("Varn");
    parts.header = header;
    parts.body = body;
    parts.footer = footer;
    parts.onDismiss = callbacks.close ? callbacks.close : std::function<void()>([] {});
    parts.maxHeight = static_cast<int>(inputs_.maxHeight);
    parts.sheen = true;
    parts.outlined = true;
    card_ = new ItsmCard(parts);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
}
