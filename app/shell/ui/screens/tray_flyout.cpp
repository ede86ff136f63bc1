#include "app/shell/ui/screens/tray_flyout.h"

#include <QApplication>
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
    void setLines(const QStringList& lines) {
        while (QLayoutItem* item = layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& text : lines) {
            auto* line = new ShellLabel(text, ShellLabel::style(&ItsmTypography::caption), ShellLabel::secondary());
            static_cast<QVBoxLayout*>(layout())->addWidget(line);
        }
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
    inbox_ = new BadgedIconButton(ShellGlyphs::inTray(), QStringLiteral("Inbox"), inputs_.inbox.attentionCountIn(InboxFilter::all),
                                  callbacks.openInbox);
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
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(16, 8, 16, 16);
    column_->setSpacing(8);
    const ProtectionSnapshot& snapshot = inputs_.snapshot;
    hero_ = new StatusHero(snapshot.overall(), snapshot.headline(), heroSubline(), snapshot.announcement(), QMargins(0, 4, 0, 8));
    column_->addWidget(hero_);

    // Footer.
    auto* footer = new FooterBand;
    footerBand_ = footer;
    apply();  // the card measures what it is given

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

void ShellMainFlyout::setInputs(FlyoutInputs inputs) {
    const FlyoutCallbacks callbacks = inputs_.callbacks;  // the rows keep the actions they were made with
    inputs_ = std::move(inputs);
    inputs_.callbacks = callbacks;
    apply();
}

template <typename T>
void ShellMainFlyout::replace(T*& held, T* made) {
    if (held == made) return;
    const bool focused = held != nullptr && (held->hasFocus() || held->isAncestorOf(QApplication::focusWidget()));
    if (held != nullptr) {
        held->hide();
        held->deleteLater();
    }
    held = made;
    if (focused && made != nullptr) made->setFocus(Qt::OtherFocusReason);
}

void ShellMainFlyout::apply() {
    const FlyoutCallbacks& callbacks = inputs_.callbacks;
    const ProtectionSnapshot& snapshot = inputs_.snapshot;
    waiting_ = inputs_.inbox.attentionCountIn(InboxFilter::all);
    const std::optional<OfflineBannerModel> banner = OfflineBannerModel::from(snapshot, inputs_.now, inputs_.timeFormat);
    const CloudRowModel cloudRow = CloudRowModel::from(snapshot.cloud, inputs_.now, inputs_.timeFormat);
    const std::optional<InboxItem> latest = inputs_.inbox.latestSecurityEvent();
    const bool rowsShown = snapshot.cloud.state != CloudLinkState::removed;

    inbox_->setCount(waiting_);
    hero_->setValues(snapshot.overall(), snapshot.headline(), heroSubline(), snapshot.announcement());

    if (!rowsShown || !banner) {
        replace<OfflineBanner>(banner_, nullptr);
    } else if (banner_ == nullptr || !(banner_->model() == *banner)) {
        replace(banner_, new OfflineBanner(*banner));
    }
    if (!rowsShown || inputs_.ztna.phase == ZtnaPhase::off) {
        replace<SecureAccessTile>(tile_, nullptr);
    } else if (tile_ == nullptr) {
        tile_ = new SecureAccessTile(inputs_.ztna, callbacks.openSecureAccess);
    } else {
        tile_->setState(inputs_.ztna);
    }
    if (!rowsShown) {
        replace<StatusRowCard>(update_, nullptr);
        replace<StatusRowCard>(cloud_, nullptr);
    } else {
        if (update_ == nullptr) {
            update_ = new StatusRowCard(ShellGlyphs::circularArrow(), snapshot.update.title(), snapshot.update.subtitle());
        } else {
            update_->setTexts(snapshot.update.title(), snapshot.update.subtitle());
        }
        const bool troubled = snapshot.cloud.state == CloudLinkState::offline || snapshot.cloud.state == CloudLinkState::error;
        const ItsmGlyph& glyph = troubled ? ShellGlyphs::cloudCrossed() : ShellGlyphs::cloudCheck();
        QColor ItsmColors::*tone = troubled ? &ItsmColors::cautionForeground : nullptr;
        if (cloud_ == nullptr || cloud_->glyph() != &glyph || cloud_->tone() != tone) {
            replace(cloud_, new StatusRowCard(glyph, cloudRow.title, cloudRow.subtitle, tone));
        } else {
            cloud_->setTexts(cloudRow.title, cloudRow.subtitle);
        }
    }
    if (!rowsShown || !latest || !callbacks.openInbox) {
        replace<EventPeekRow>(peek_, nullptr);
        peekKey_.clear();
    } else {
        const QString subtitle = inputs_.timeFormat.sentTime(latest->time, inputs_.now);
        const ItsmGlyph& glyph = ShellGlyphs::forEvent(latest->eventKind);
        const QString key = QStringList{latest->title, subtitle, QString::number(waiting_),
                                        QString::number(reinterpret_cast<quintptr>(&glyph))}.join(QChar(0x1f));
        if (peek_ == nullptr || key != peekKey_) replace(peek_, new EventPeekRow(latest->title, subtitle, waiting_, callbacks.openInbox, glyph));
        peekKey_ = key;
    }
    if (!rowsShown || !inputs_.tip) {
        if (tipEntrance_ != nullptr) {
            tipEntrance_->hide();
            tipEntrance_->deleteLater();
        }
        tipEntrance_ = nullptr;
        tip_ = nullptr;
    } else if (tip_ == nullptr) {
        tip_ = new TipOfDayRow(*inputs_.tip);
        tipEntrance_ = new StaggeredEntrance(kTipEntrance, tip_);
    } else if (!(tip_->tip() == *inputs_.tip)) {
        tip_->setTip(*inputs_.tip);
    }

    // The rows in their order; kept rows only move between layout places.
    QList<QWidget*> rows;
    for (QWidget* row : std::initializer_list<QWidget*>{banner_, tile_, update_, cloud_, peek_, tip_}) {
        if (row != nullptr) rows.append(row);
    }
    if (rows != rows_) {
        for (QWidget* row : rows_) {
            column_->removeWidget(row == tip_ ? tipEntrance_ : row);
        }
        for (QWidget* row : rows) column_->addWidget(row == tip_ ? tipEntrance_ : row);
        rows_ = rows;
    }
    applyFooter();
}

// Empty while the offline banner speaks for the link.
QString ShellMainFlyout::heroSubline() const {
    if (OfflineBannerModel::from(inputs_.snapshot, inputs_.now, inputs_.timeFormat)) return {};
    return inputs_.snapshot.subline(inputs_.now, inputs_.timeFormat);
}

void ShellMainFlyout::applyFooter() {
    QStringList footer{inputs_.device.footerLine()};
    if (const std::optional<QString> status = inputs_.device.statusLine(inputs_.snapshot.cloud.state)) footer << *status;
    if (footer == footer_) return;
    footer_ = footer;
    static_cast<FooterBand*>(footerBand_)->setLines(footer_);
}
