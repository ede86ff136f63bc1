#include "app/shell/ui/screens/main_window.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/shell/ui/components/count_badge.h"
#include "app/shell/ui/components/main_frame.h"
#include "app/shell/ui/shell_theme.h"
#include "app/start/rendering_probe.h"

namespace {

constexpr std::chrono::milliseconds kFrame{16};

const ItsmGlyph& menuGlyph() {
    static const ItsmGlyph glyph{{GlyphPath{QStringLiteral("M4 7h16M4 12h16M4 17h16")}}, false, 1.8, 24};
    return glyph;
}

QVBoxLayout* wrap(QWidget* owner, QWidget* child) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child != nullptr) layout->addWidget(child);
    return layout;
}

// Repaints `widget` and re-lays out `stage` every frame while `running` says so.
void animateWhile(QWidget* widget, std::function<bool()> running, std::function<void()> frame) {
    frame();
    if (!running()) return;
    ItsmAnimationClock::singleShot(kFrame, widget, [widget, running, frame] { animateWhile(widget, running, frame); });
}

}  // namespace

QString ShellNavItem::semanticLabel() const {
    if (count < 1) return label;
    const QString word = count == 1 && singularNoun ? *singularNoun : noun;
    return label + QStringLiteral(", ") + QString::number(count) + u' ' + word;
}

ShellNavChrome::ShellNavChrome(QWidget* child, QWidget* parent) : QWidget(parent) { wrap(this, child); }

ShellNavCoveredPage::ShellNavCoveredPage(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
    ShellAccessible::install();
    wrap(this, child);
}

void ShellNavCoveredPage::setCovered(bool covered) { covered_ = covered; }

// --- the rail item -------------------------------------------------------------------------------

_RailItem::_RailItem(ShellNavItem item, std::function<void()> onPressed, QWidget* parent) : ItsmPressable(parent), item_(std::move(item)) {
    setOnActivate(std::move(onPressed));
    setFixedHeight(kHeight);
    label_.retarget(0.0, std::chrono::milliseconds(0));
    setItem(item_);
}

void _RailItem::setItem(const ShellNavItem& item) {
    item_ = item;
    setSemanticLabel(item_.semanticLabel());
    if (item_.count > 0 && badge_ == nullptr) {
        badge_ = new CountBadge(item_.count, compactBadge(), this);
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else if (item_.count <= 0 && badge_ != nullptr) {
        delete badge_;
        badge_ = nullptr;
    } else if (badge_ != nullptr) {
        badge_->setCount(item_.count);
    }
    placeBadge();
    update();
}

bool _RailItem::compactBadge() const { return !expanded_ || width() < kFullBadgeWidth; }

void _RailItem::setSelectedItem(bool selected) {
    selected_ = selected;
    setSelected(selected);
    pressStateChanged();
    update();
}

void _RailItem::setExpanded(bool expanded, std::chrono::milliseconds duration) {
    expanded_ = expanded;
    label_.retarget(expanded ? 1.0 : 0.0, itsmImmediateFeedback() ? std::chrono::milliseconds(0) : duration);
    placeBadge();
    animate();
}

void _RailItem::placeBadge() {
    if (badge_ == nullptr) return;
    // The badge kind follows the room: compact on the glyph, full after the label.
    if (badge_->compact() != compactBadge()) {
        const int count = item_.count;
        delete badge_;
        badge_ = new CountBadge(count, compactBadge(), this);
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge_->show();
    }
    const QSize size = badge_->sizeHint();
    badge_->resize(size);
    if (badge_->compact()) {
        // The glyph box is 32 × 20 at x 6, centred vertically; the badge sits 6 px above and 2 px
        // right of its top-right corner.
        const int glyphRight = 6 + 32;
        const int glyphTop = (kHeight - 20) / 2;
        badge_->move(glyphRight + 2 - size.width(), glyphTop - 6);
    } else {
        badge_->move(width() - 8 - size.width(), (kHeight - size.height()) / 2);
    }
}

void _RailItem::resizeEvent(QResizeEvent* event) {
    ItsmPressable::resizeEvent(event);
    placeBadge();
}

void _RailItem::pressStateChanged() {
    const ItsmThemePtr t = theme();
    const ItsmPressState state = pressState();
    QColor fill(Qt::transparent);
    if (selected_) fill = t->colors->standardFill;
    if (state.pressed) {
        fill = itsmCompositeOver(t->colors->pressedOverlay, itsmCompositeOver(t->colors->standardFill, t->colors->surface));
    } else if (state.hovered) {
        fill = itsmCompositeOver(t->colors->hoverOverlay, selected_ ? itsmCompositeOver(t->colors->standardFill, t->colors->surface)
                                                                    : t->colors->surface);
        if (!selected_) fill = t->colors->standardFill;
    }
    const auto duration = itsmImmediateFeedback() ? std::chrono::milliseconds(0) : t->motion->hover;
    fill_.retarget(fill, duration, t->motion->enterCurve.curve());
}

void _RailItem::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr t = theme();
    const QRectF box(rect());
    QPainterPath back;
    back.addRoundedRect(box, 6, 6);
    painter.fillPath(back, fill_.value());
    if (selected_) painter.fillRect(QRectF(0, 12, 3, box.height() - 24), t->colors->accent);
    const QColor ink = selected_ ? t->colors->accent : t->colors->textPrimary;
    if (item_.glyph != nullptr) GlyphPainter(item_.glyph, ink).paint(painter, QRectF(6 + 7, (box.height() - 18) / 2, 18, 18));
    const double opacity = label_.value();
    if (opacity > 0) {
        ItsmTextStyle style = selected_ ? t->typography->bodyStrong : t->typography->body;
        const QFont font = shellScaled(style, this).font();
        const double left = 6 + 32 + 8;
        const double right = badge_ != nullptr && !badge_->compact() ? badge_->width() + 16 : 8;
        painter.save();
        painter.setOpacity(opacity);
        painter.setFont(font);
        painter.setPen(t->colors->textPrimary);
        const QRectF textBox(left, 0, std::max(0.0, box.width() - left - right), box.height());
        painter.setClipRect(textBox);
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item_.label);
        painter.restore();
    }
    if (state.focused) FluentFocusRing::paint(painter, box, 6, *t->colors);
}

// --- the rail ------------------------------------------------------------------------------------

_Rail::_Rail(std::function<void(ShellSurface)> onSelect, QWidget* parent) : QWidget(parent), onSelect_(std::move(onSelect)) {
    ShellAccessible::install();
    column_ = new QWidget;
    auto* items = new QVBoxLayout(column_);
    items->setContentsMargins(8, 8, 8, 8);
    items->setSpacing(2);
    items->addStretch(1);
    auto* scroll = new SmoothScrollView(column_);
    wrap(this, scroll)->setContentsMargins(0, 0, 1, 0);
    setAttribute(Qt::WA_OpaquePaintEvent);
    width_.retarget(kCollapsed, std::chrono::milliseconds(0));
}

void _Rail::setItems(const std::vector<ShellNavItem>& items, ShellSurface selected) {
    auto* layout = static_cast<QVBoxLayout*>(column_->layout());
    while (items_.size() > items.size()) {
        delete items_.back();
        items_.pop_back();
    }
    for (std::size_t at = 0; at < items.size(); ++at) {
        if (at >= items_.size()) {
            auto* item = new _RailItem(items[at], {});
            const ShellSurface id = items[at].id;
            item->setOnActivate([this, id] {
                if (onSelect_) onSelect_(id);
            });
            layout->insertWidget(static_cast<int>(at), item);
            items_.push_back(item);
        } else {
            const ShellSurface id = items[at].id;
            items_[at]->setItem(items[at]);
            items_[at]->setOnActivate([this, id] {
                if (onSelect_) onSelect_(id);
            });
        }
        items_[at]->setSelectedItem(items[at].id == selected);
    }
}

void _Rail::setState(bool expanded, bool wide, std::chrono::milliseconds duration) {
    expanded_ = expanded;
    wide_ = wide;
    const int target = !expanded ? kCollapsed : (!wide && shellLargeText(this)) ? kExpandedLarge : kExpanded;
    width_.retarget(target, itsmImmediateFeedback() ? std::chrono::milliseconds(0) : duration, ItsmTheme::of(this)->motion->enterCurve.curve());
    for (_RailItem* item : items_) item->setExpanded(expanded, duration);
}

int _Rail::currentWidth() const { return static_cast<int>(std::lround(width_.value())); }

void _Rail::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ShellColors& shell = ShellColors::forVariant(theme->variant());
    QPainter painter(this);
    painter.fillRect(rect(), itsmCompositeOver(shell.backdropBottom, theme->colors->background));
}

// --- the window ----------------------------------------------------------------------------------

// The frame's body: the page from the rail's edge, the scrim over it while the rail overlays,
// the rail on top at the left.
class ShellMainWindow::Stage : public QWidget {
public:
    explicit Stage(ShellMainWindow* window) : window_(window) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        window_->arrange();
    }

private:
    ShellMainWindow* window_;
};

namespace {

// The rail's divider, drawn at the clip's edge while the content beneath keeps its width.
class RailEdge : public QWidget {
public:
    explicit RailEdge(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->divider); }
};

// The scrim: the primary text colour at 6 %, fading in; a tap closes the rail.
class Scrim : public QWidget, public ShellAccessibleNode {
public:
    Scrim(std::function<void()> onTap, std::function<int()> railEdge, QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap)), railEdge_(std::move(railEdge)) {
        ShellAccessible::install();
        fade_.retarget(0.0, std::chrono::milliseconds(0));
    }
    // `below` is what the scrim covers, taken as it opens: while the scrim fades it paints that
    // picture under its tint, so a frame of the fade does not paint the page beneath again.
    void fadeIn(std::chrono::milliseconds duration, QPixmap below) {
        fade_ = ItsmTween<double>();
        fade_.retarget(0.0, std::chrono::milliseconds(0));
        fade_.retarget(1.0, itsmImmediateFeedback() ? std::chrono::milliseconds(0) : duration);
        setBelow(std::move(below));
        animateWhile(this, [this] { return fade_.running(); }, [this] {
            if (!fade_.running()) setBelow({});
            update();
        });
    }
    QAccessible::Role shellRole() const override { return QAccessible::NoRole; }
    QString shellName() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        QColor colour = theme->colors->textPrimary;
        colour.setAlphaF(0.06 * fade_.value());
        QPainter painter(this);
        if (!below_.isNull()) painter.drawPixmap(0, 0, below_);
        painter.fillRect(rect(), colour);
        if (theme->variant() == ItsmVariant::highContrast || !railEdge_) return;
        // The overlaying rail's shadow: the primary text colour at 12 % fading out over 16 px.
        const double edge = railEdge_() - x();
        QColor shadow = theme->colors->textPrimary;
        shadow.setAlphaF(0.12);
        QColor clear = shadow;
        clear.setAlphaF(0);
        QLinearGradient gradient(edge, 0, edge + 16, 0);
        gradient.setColorAt(0, shadow);
        gradient.setColorAt(1, clear);
        painter.fillRect(QRectF(edge, 0, 16, height()), gradient);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (onTap_) onTap_();
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        setBelow({});
    }

private:
    void setBelow(QPixmap below) {
        below_ = std::move(below);
        setAttribute(Qt::WA_OpaquePaintEvent, !below_.isNull());
    }

    QPixmap below_;
    std::function<void()> onTap_;
    std::function<int()> railEdge_;
    ItsmTween<double> fade_;
};

}  // namespace

ShellMainWindow::ShellMainWindow(ShellMainWindowInputs inputs, QWidget* parent) : QWidget(parent) {
    stage_ = new Stage(this);
    switcher_ = new FadeThroughSwitcher(nullptr, QPointF(0, 1));
    covered_ = new ShellNavCoveredPage(switcher_, stage_);
    scrim_ = new Scrim([this] { _toggle(); }, [this] { return rail_ != nullptr ? rail_->currentWidth() : _Rail::kCollapsed; }, stage_);
    scrim_->hide();
    // The rail's content keeps its size while its clip glides, so a frame moves one edge
    // instead of laying the rail out again.
    railChrome_ = new ShellNavChrome(nullptr, stage_);
    rail_ = new _Rail([this](ShellSurface key) { _select(key); }, railChrome_);
    railEdge_ = new RailEdge(railChrome_);
    navButton_ = new ItsmIconButton(menuGlyph(), QStringLiteral("Navigation"));
    navButton_->setOnPressed([this] { _toggle(); });
    navButton_->setTooltip(true);
    navChrome_ = new ShellNavChrome(navButton_);
    frame_ = new MicaWindow(inputs.title, stage_, inputs.onClose, [this] {
        if (overlay()) {
            _toggle();
        } else if (inputs_.onBack) {
            inputs_.onBack();
        }
    }, navChrome_);
    wrap(this, frame_);
    setInputs(std::move(inputs));
}

std::chrono::milliseconds ShellMainWindow::railDuration() const {
    return ItsmTheme::of(this)->motion->reduced ? std::chrono::milliseconds(150) : std::chrono::milliseconds(220);
}

void ShellMainWindow::setInputs(ShellMainWindowInputs inputs) {
    // The slide follows the rail order from the old page to the new one.
    if (arranged_ && inputs.selected != inputs_.selected) {
        int before = -1;
        int after = -1;
        for (std::size_t at = 0; at < inputs.items.size(); ++at) {
            if (inputs.items[at].id == inputs_.selected) before = static_cast<int>(at);
            if (inputs.items[at].id == inputs.selected) after = static_cast<int>(at);
        }
        slide_ = after >= 0 && before >= 0 && after < before ? QPointF(0, -1) : QPointF(0, 1);
    }
    QWidget* page = inputs.page;
    inputs.page = nullptr;
    inputs_ = std::move(inputs);
    frame_->setTitle(inputs_.title);
    rail_->setItems(inputs_.items, inputs_.selected);
    if (page != nullptr) {
        if (inputs_.visible) {
            switcher_->setDirection(slide_);
            switcher_->setChild(page, QString::number(static_cast<int>(inputs_.selected)));
        } else {
            switcher_->setChild(page, switcher_->currentKey());
        }
    }
    arranged_ = true;
    arrange();
}

void ShellMainWindow::_toggle() {
    expanded_ = !expanded_;
    arrange();
}

void ShellMainWindow::_select(ShellSurface key) {
    expanded_ = false;
    arrange();
    if (inputs_.onSelect) inputs_.onSelect(key);
}

int ShellMainWindow::pageLeft() const { return wide() ? _Rail::kExpanded : _Rail::kCollapsed; }

QSize ShellMainWindow::pageSize() const {
    return {std::max(0, width() - pageLeft()), std::max(0, height() - MicaWindow::kTitleBar - 1)};
}

void ShellMainWindow::arrange() {
    if (stage_ == nullptr) return;
    const bool isWide = wide();
    const bool railExpanded = isWide || expanded_;
    const bool isOverlay = expanded_ && !isWide;
    const auto duration = railDuration();
    const bool overlayBefore = scrim_->isVisible();
    rail_->setState(railExpanded, isWide, duration);
    frame_->setLeadingShown(!isWide);
    navButton_->setToggled(expanded_);
    covered_->setCovered(isOverlay);
    const QRect area = stage_->rect();
    covered_->setGeometry(QRect(pageLeft(), 0, std::max(0, area.width() - pageLeft()), area.height()));
    const QRect scrimArea(_Rail::kCollapsed, 0, std::max(0, area.width() - _Rail::kCollapsed), area.height());
    scrim_->setGeometry(scrimArea);
    QPixmap below;
    if (isOverlay && !overlayBefore && isVisible() && !scrimArea.isEmpty()) {
        below = frame_->grab(QRect(stage_->mapTo(frame_, scrimArea.topLeft()), scrimArea.size()));
    }
    scrim_->setVisible(isOverlay);
    if (isOverlay && !overlayBefore) static_cast<Scrim*>(scrim_)->fadeIn(duration, std::move(below));
    scrim_->raise();
    railChrome_->raise();
    // The rail's width glides; its content is clipped to it.
    rail_->setGeometry(0, 0, std::max(rail_->currentWidth(), rail_->targetWidth()), stage_->height());
    animateWhile(railChrome_, [this] { return rail_->currentWidth() != rail_->targetWidth(); },
                 [this] {
                     const int edge = rail_->currentWidth();
                     railChrome_->setGeometry(0, 0, edge, stage_->height());
                     railEdge_->setGeometry(edge - 1, 0, 1, stage_->height());
                     railEdge_->raise();
                     if (edge == rail_->targetWidth()) rail_->setGeometry(0, 0, edge, stage_->height());
                     if (scrim_->isVisible()) scrim_->update();
                 });
}

void ShellMainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

bool ShellMainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == ItsmTheme::changeEventType()) arrange();
    return handled;
}
