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
#include "app/itsm/model/itsm_message.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/foundation/time_format.h"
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

std::vector<SnoozeOption> SnoozeChoices::at(const QObject* context) const {
    const ItsmClock clock = ItsmClock::of(context);
    return SnoozeOption::optionsFor(policy, clock.now, clock.format);
}

std::optional<SnoozeOption> SnoozeChoices::pressed(const QObject* context, const SnoozeOption& chosen) const {
    const ItsmClock clock = ItsmClock::of(context);
    for (SnoozeOption& fresh : SnoozeOption::optionsFor(policy, clock.now, clock.format)) {
        if (fresh.label == chosen.label) return std::move(fresh);
    }
    // Left out now (tomorrow morning came nearer than the interval): what the user read still holds while it lies ahead.
    if (chosen.until > clock.now) return chosen;
    return std::nullopt;
}

SnoozeOption SnoozeChoices::firstPressed(const QObject* context) const { return at(context).front(); }

QString SnoozeChoices::firstHint() const { return QStringLiteral("Snoozes ") + SnoozeOption::firstLabel(policy).toLower(); }

bool snoozedNow(const QObject* context, const ItsmMessage& message) {
    const auto ms = std::chrono::milliseconds(ItsmClock::of(context).now.toMSecsSinceEpoch());
    return message.isSnoozedAt(jsonRead::Instant(ms));
}

_SnoozeItem::_SnoozeItem(SnoozeOption option, std::function<void()> onSelect, QWidget* parent)
    : ItsmPressable(parent), option_(std::move(option)) {
    setOnActivate(std::move(onSelect));
    setRole(QAccessible::MenuItem);
    setSemanticLabel(option_.label + QStringLiteral(", until ") + option_.detail);
    setFixedHeight(kHeight);
}

void _SnoozeItem::setOption(SnoozeOption option) {
    option_ = std::move(option);
    setSemanticLabel(option_.label + QStringLiteral(", until ") + option_.detail);
    update();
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
        auto* item = new _SnoozeItem(option, {});
        item->setOnActivate([onSelect, item] {
            if (onSelect) onSelect(item->option());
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

bool SnoozeMenu::retime(const std::vector<SnoozeOption>& options) {
    if (options.size() != items_.size()) return false;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].label != items_[i]->option().label) return false;
    }
    for (std::size_t i = 0; i < options.size(); ++i) items_[i]->setOption(options[i]);
    return true;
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

SnoozeMenuAnchor::SnoozeMenuAnchor(SnoozePolicy policy, int remainingAfter, std::function<void(const SnoozeOption&)> onSnooze,
                                   QWidget* parent)
    : ItsmIconButton(ItsmGlyphs::snooze(), QStringLiteral("Remind me later\u2026"), parent),
      choices_{policy},
      remainingAfter_(remainingAfter),
      onSnooze_(std::move(onSnooze)) {
    options_ = choices_.at(this);
    setOnPressed([this] { _toggle(); });
    setTooltip(true);
    setExpanded(false);
    qApp->installEventFilter(this);
}

SnoozeMenuAnchor::~SnoozeMenuAnchor() {
    qApp->removeEventFilter(this);
    delete menu_.data();
}

void SnoozeMenuAnchor::refreshOptions() {
    std::vector<SnoozeOption> fresh = choices_.at(this);
    if (fresh == options_) return;
    options_ = std::move(fresh);
    if (!isOpen() || menu_->retime(options_)) return;
    // A choice came or went: the menu again, focus on the same row.
    std::optional<int> focused;
    for (std::size_t i = 0; i < menu_->items().size(); ++i) {
        if (menu_->items()[i]->hasFocus()) focused = static_cast<int>(i);
    }
    SnoozeMenu* old = menu_;
    menu_ = nullptr;
    old->hide();
    old->deleteLater();
    showMenu(focused.value_or(-1));
}

bool SnoozeMenuAnchor::event(QEvent* event) {
    if (event->type() == ItsmClock::changeEventType()) refreshOptions();
    return ItsmIconButton::event(event);
}

void SnoozeMenuAnchor::_toggle() {
    if (isOpen()) {
        close();
    } else {
        open();
    }
}

void SnoozeMenuAnchor::open() {
    if (isOpen()) return;
    options_ = choices_.at(this);
    if (options_.empty()) return;
    showMenu(0);
    setToggled(true);
    setExpanded(true);
    setTooltip(false);
}

void SnoozeMenuAnchor::showMenu(int focusIndex) {
    QWidget* host = window();
    menu_ = new SnoozeMenu(options_, remainingAfter_, [this](const SnoozeOption& option) { _select(option); }, host);
    menu_->setOnClose([this] { close(); });
    place();
    menu_->show();
    menu_->raise();
    if (focusIndex < 0) return;
    // Focus goes to its item once the menu is laid out and drawn.
    QPointer<SnoozeMenu> opened = menu_;
    ItsmAnimationClock::singleShot(std::chrono::milliseconds(0), this, [this, opened, focusIndex] {
        if (opened == nullptr || opened != menu_ || menu_->items().empty()) return;
        const auto at = std::min<std::size_t>(static_cast<std::size_t>(focusIndex), menu_->items().size() - 1);
        menu_->items()[at]->setFocus(Qt::OtherFocusReason);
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
    // The end counts from the press, whenever the menu was opened.
    const std::optional<SnoozeOption> pressed = choices_.pressed(this, option);
    if (pressed && onSnooze_) onSnooze_(*pressed);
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
