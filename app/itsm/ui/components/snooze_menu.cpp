#include "app/itsm/ui/components/snooze_menu.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/card_painters.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/silent_accessible.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/platform/inspectable.h"

namespace {

const ItsmGlyph& glyphNamed(const QString& name) {
    return name == SnoozeOption::kSunriseGlyph ? ItsmGlyphs::sunrise() : ItsmGlyphs::clock();
}

QWidget* inset(QWidget* child, QMargins margins) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(margins);
    layout->addWidget(child);
    return holder;
}

}  // namespace

_SnoozeItem::_SnoozeItem(SnoozeOption option, std::function<void()> onSelect, QWidget* parent)
    : ItsmPressable(parent), option_(std::move(option)) {
    setOnActivate(std::move(onSelect));
    setRole(QAccessible::MenuItem);
    setSemanticLabel(option_.label + QStringLiteral(", until ") + option_.detail);
    setFixedHeight(kHeight);
}

QSize _SnoozeItem::sizeHint() const { return QSize(SnoozeMenu::kWidth - 2 * SnoozeMenu::kPadding, kHeight); }

void _SnoozeItem::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    painter.setRenderHint(QPainter::Antialiasing);
    if (state.hovered || state.focused || state.pressed) {
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), theme->radii->control, theme->radii->control);
        painter.fillPath(box, c.menuHighlight);
        if (theme->variant() == ItsmVariant::highContrast) {
            painter.setPen(QPen(c.accent, 1));
            painter.drawPath(box);
        }
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double w = width();
    const QRectF glyphBox(rtl ? w - 12 - 16 : 12, (kHeight - 16) / 2.0, 16, 16);
    GlyphPainter(&glyphNamed(option_.glyph), c.textSecondary).paint(painter, glyphBox);

    const ItsmTextStyle& caption = theme->typography->caption;
    const QFontMetricsF captionMetrics(caption.font());
    const double untilWidth = captionMetrics.horizontalAdvance(option_.detail);
    const double labelStart = 12 + 16 + 12;
    const double labelWidth = std::max(0.0, w - labelStart - 12 - untilWidth - 8);
    const QFont bodyFont = theme->typography->body.font();
    const QString label = QFontMetricsF(bodyFont).elidedText(option_.label, Qt::ElideRight, labelWidth);
    painter.setFont(bodyFont);
    painter.setPen(c.textPrimary);
    const QRectF labelBox(rtl ? w - labelStart - labelWidth : labelStart, 0, labelWidth, kHeight);
    painter.drawText(labelBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine, label);
    painter.setFont(caption.font());
    painter.setPen(c.textSecondary);
    const QRectF untilBox(rtl ? 12 : w - 12 - untilWidth - 1, 0, untilWidth + 1, kHeight);
    painter.drawText(untilBox, Qt::AlignVCenter | Qt::TextSingleLine, option_.detail);
}

SnoozeMenu::SnoozeMenu(const std::vector<SnoozeOption>& options, int remainingAfter, std::function<void(const SnoozeOption&)> onSelect,
                       QWidget* parent)
    : QWidget(parent), footer_(remainingText(remainingAfter)) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    setAccessibleName(QStringLiteral("Remind me"));
    // The panel's shadow is drawn inside this widget, around the panel.
    reach_ = static_cast<int>(std::ceil(_OuterShadowPainter::reach(theme->elevation->flyout)));
    setFixedWidth(kWidth + 2 * reach_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding + reach_, kPadding + reach_, kPadding + reach_, kPadding + reach_);
    column->setSpacing(0);
    auto* heading = new ItsmTextLabel(QStringLiteral("Remind me"), theme->typography->captionStrong, theme->colors->textSecondary);
    heading->setAccessibleName(QString());
    column->addWidget(inset(heading, QMargins(12, 6, 12, 4)));
    for (const SnoozeOption& option : options) {
        auto* item = new _SnoozeItem(option, [onSelect, option] {
            if (onSelect) onSelect(option);
        });
        item->installEventFilter(this);
        items_.push_back(item);
        column->addWidget(item);
    }
    // The divider is painted in this gap: 4 above, 1 line, 4 below.
    column->addSpacing(9);
    auto* remaining = new ItsmTextLabel(footer_, theme->typography->caption, theme->colors->textSecondary);
    column->addWidget(inset(remaining, QMargins(12, 0, 12, 6)));
    adjustSize();
}

QString SnoozeMenu::remainingText(int n) {
    if (n < 1) return QStringLiteral("Last snooze remaining");
    if (n == 1) return QStringLiteral("1 snooze remaining");
    return QStringLiteral("%1 snoozes remaining").arg(n);
}

void SnoozeMenu::moveFocus(int step) {
    if (items_.empty()) return;
    int at = -1;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->hasFocus()) at = static_cast<int>(i);
    }
    const int count = static_cast<int>(items_.size());
    const int next = at < 0 ? 0 : std::clamp(at + step, 0, count - 1);
    items_[static_cast<std::size_t>(next)]->setFocus(Qt::OtherFocusReason);
}

bool SnoozeMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Down:
            moveFocus(1);
            return true;
        case Qt::Key_Up:
            moveFocus(-1);
            return true;
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (onClose_) onClose_();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool SnoozeMenu::focusNextPrevChild(bool) {
    if (onClose_) onClose_();
    return true;
}

void SnoozeMenu::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = theme->radii->flyout;
    painter.save();
    painter.translate(reach_, reach_);
    _OuterShadowPainter(&theme->elevation->flyout, radius).paint(painter, panelRect().size());
    painter.restore();
    const QRectF panel = QRectF(panelRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(panel, radius, radius);
    painter.fillPath(shape, c.flyout);
    painter.setPen(QPen(c.flyoutStroke, 1));
    painter.drawPath(shape);
    if (!items_.empty()) {
        const int y = items_.back()->geometry().bottom() + 1 + 4;
        painter.fillRect(QRectF(reach_ + kPadding, y, kWidth - 2 * kPadding, 1), c.menuDivider);
    }
}

SnoozeMenuAnchor::SnoozeMenuAnchor(std::vector<SnoozeOption> options, int remainingAfter, std::function<void(const SnoozeOption&)> onSnooze,
                                   QWidget* parent)
    : ItsmIconButton(ItsmGlyphs::snooze(), QStringLiteral("Remind me later\u2026"), parent),
      options_(std::move(options)),
      remainingAfter_(remainingAfter),
      onSnooze_(std::move(onSnooze)) {
    setOnPressed([this] { _toggle(); });
    setTooltip(true);
    setExpanded(false);
    qApp->installEventFilter(this);
}

SnoozeMenuAnchor::~SnoozeMenuAnchor() {
    qApp->removeEventFilter(this);
    delete menu_.data();
}

void SnoozeMenuAnchor::setOptions(std::vector<SnoozeOption> options) {
    options_ = std::move(options);
    if (isOpen()) {
        close();
        open();
    }
}

void SnoozeMenuAnchor::_toggle() {
    if (isOpen()) {
        close();
    } else {
        open();
    }
}

void SnoozeMenuAnchor::open() {
    if (isOpen() || options_.empty()) return;
    QWidget* host = window();
    menu_ = new SnoozeMenu(options_, remainingAfter_, [this](const SnoozeOption& option) { _select(option); }, host);
    menu_->setOnClose([this] { close(); });
    place();
    menu_->show();
    menu_->raise();
    setToggled(true);
    setExpanded(true);
    setTooltip(false);
    // Focus goes to the first item once the menu is laid out and drawn.
    QPointer<SnoozeMenu> opened = menu_;
    ItsmAnimationClock::singleShot(std::chrono::milliseconds(0), this, [this, opened] {
        if (opened != nullptr && opened == menu_ && !menu_->items().empty()) menu_->items().front()->setFocus(Qt::OtherFocusReason);
    });
}

void SnoozeMenuAnchor::close() {
    if (!isOpen()) return;
    const QWidget* focus = QApplication::focusWidget();
    const bool focusInside = focus != nullptr && (focus == menu_ || menu_->isAncestorOf(focus));
    SnoozeMenu* menu = menu_;
    menu_ = nullptr;
    menu->hide();
    menu->deleteLater();
    setToggled(false);
    setExpanded(false);
    setTooltip(true);
    if (focusInside) setFocus(Qt::OtherFocusReason);
}

void SnoozeMenuAnchor::_select(const SnoozeOption& option) {
    close();
    if (onSnooze_) onSnooze_(option);
}

void SnoozeMenuAnchor::place() {
    if (menu_ == nullptr) return;
    QWidget* host = menu_->parentWidget();
    // The menu's top-right corner at the button's bottom-right corner, 10 right and 6 down.
    const QPoint corner = mapTo(host, QPoint(width(), height()));
    const int reach = menu_->shadowReach();
    int x = corner.x() + 10 - SnoozeMenu::kWidth;
    const int y = corner.y() + 6;
    x = std::clamp(x, 0, std::max(0, host->width() - SnoozeMenu::kWidth));
    menu_->move(x - reach, y - reach);
}

void SnoozeMenuAnchor::moveEvent(QMoveEvent* event) {
    ItsmIconButton::moveEvent(event);
    place();
}

bool SnoozeMenuAnchor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && isOpen() && itsmInspectable(watched)) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The button and the menu are one tap region; a press anywhere else closes the menu.
        const bool inside = widget != nullptr && (widget == this || isAncestorOf(widget) || widget == menu_ || menu_->isAncestorOf(widget));
        if (widget != nullptr && widget->isWindow() == false && !inside) close();
        if (widget != nullptr && widget->isWindow() && !inside) {
            const auto* press = static_cast<QMouseEvent*>(event);
            const QPoint at = widget->mapFromGlobal(press->globalPosition().toPoint());
            QWidget* under = widget->childAt(at);
            const bool underInside = under != nullptr && (under == this || isAncestorOf(under) || under == menu_.data() ||
                                                          menu_->isAncestorOf(under));
            if (!underInside) close();
        }
    }
    return ItsmIconButton::eventFilter(watched, event);
}
