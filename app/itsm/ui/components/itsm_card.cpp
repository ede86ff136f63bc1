/*
 * Builds a card of fixed width from a header, a body, actions and a footer, with stacked edges
 * below and shadows around it. arrange() decides which parent each part gets and whether the
 * middle scrolls; the heights are then computed by hand from the parts' hints, not by one layout.
 * A change of content goes through contentChanged(), which tells the parent layout and places
 * panel, column, edges and shadow again. The helper widgets keep a reference to the card and read
 * its rectangles when they paint, so the geometry is computed in one place. Keys are claimed in
 * event() and acted on in keyPressEvent().
 */
#include "app/itsm/ui/components/itsm_card.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/itsm/ui/components/itsm_card_controller.h"
#include "app/itsm/ui/components/itsm_card_scope.h"
#include "app/itsm/ui/foundation/card_painters.h"
#include "app/itsm/ui/foundation/glass_backdrop.h"
#include "app/itsm/ui/foundation/hint_column.h"
#include "app/itsm/ui/foundation/key_activator.h"
#include "app/itsm/ui/foundation/pointer_sheen.h"
#include "app/itsm/ui/foundation/silent_accessible.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/window/hotkey_scope.h"
#include "app/platform/keyboard_state.h"
#include "app/platform/inspectable.h"

namespace {

// A missing or hidden part takes no room. isHidden() is asked, not isVisible(), because the parts
// of a card not shown yet must still be measured. A widget without a hint answers -1, which the 0
// lifts; the minimum height wins over a smaller hint.
int heightOf(const QWidget* widget, int width) {
    if (widget == nullptr || widget->isHidden()) return 0;
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    return std::max({0, height, widget->minimumHeight()});
}

// Square top corners, bottom corners of `radius`; `open` leaves out the top side.
QPainterPath edgePath(const QRectF& rect, double radius, bool open) {
    // The corners must fit the strip: a radius of 8 on a strip 6 high and 100 wide becomes 6.
    // Without the limit the arcs would start above the top.
    const double r = std::max(0.0, std::min({radius, rect.height(), rect.width() / 2}));
    const QRectF left(rect.left(), rect.bottom() - 2 * r, 2 * r, 2 * r);
    const QRectF right(rect.right() - 2 * r, rect.bottom() - 2 * r, 2 * r, 2 * r);
    QPainterPath path;
    // The open path runs down the left side, round the bottom and up the right, and stays unclosed
    // so that a stroke draws no line along the top.
    if (open) {
        path.moveTo(rect.topLeft());
        path.lineTo(rect.left(), rect.bottom() - r);
        path.arcTo(left, 180, 90);
        path.lineTo(rect.right() - r, rect.bottom());
        path.arcTo(right, 270, 90);
        path.lineTo(rect.topRight());
        return path;
    }
    path.moveTo(rect.topLeft());
    path.lineTo(rect.topRight());
    path.lineTo(rect.right(), rect.bottom() - r);
    path.arcTo(right, 0, -90);
    path.lineTo(rect.left() + r, rect.bottom());
    path.arcTo(left, 270, -90);
    path.closeSubpath();
    return path;
}

// One node for the card, labelled, with the card's parts as its children in reading order.
class CardAccessible : public QAccessibleWidget {
public:
    explicit CardAccessible(ItsmCard* card) : QAccessibleWidget(card, QAccessible::Grouping), card_(card) {}
    QString text(QAccessible::Text t) const override {
        // Asked of the card at each call, so a label set later is the one that is read.
        if (t == QAccessible::Name) return card_->semanticLabel();
        return QAccessibleWidget::text(t);
    }
    // Count, lookup and index all use parts(), so they agree with each other even after the card
    // was arranged anew.
    int childCount() const override { return static_cast<int>(parts().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto list = parts();
        // An index out of range gives null, as does a card without parts.
        if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
        // Answers the part's own node, which leaves out the backdrop, column and scroll view that
        // lie between it and the card.
        return QAccessible::queryAccessibleInterface(list[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto list = parts();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (child != nullptr && child->object() == list[i]) return static_cast<int>(i);
        return -1;
    }

private:
    std::vector<QWidget*> parts() const {
        std::vector<QWidget*> list;
        // The footer is listed once, in one of two places: after the body when it scrolls with it,
        // else last. The null entries are dropped below.
        for (QWidget* part : {card_->header(), card_->body(), card_->footerScrolls() ? card_->footer() : nullptr,
                              card_->actions(), card_->footerScrolls() ? nullptr : card_->footer()})
            if (part != nullptr) list.push_back(part);
        return list;
    }
    ItsmCard* card_;
};

QAccessibleInterface* cardAccessible(const QString&, QObject* object) {
    // A null answer lets Qt ask the other installed factories.
    if (!itsmInspectable(object)) return nullptr;
    if (auto* card = dynamic_cast<ItsmCard*>(object)) return new CardAccessible(card);
    return nullptr;
}

void installAccessibleFactory() {
    // A static local is initialised once, so building more cards does not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(&cardAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace

// The column of parts; laid out by the card.
class ItsmCard::Column : public QWidget {
public:
    // The Ignored policy and the empty minimum keep the column from pushing its size on the
    // layouts around it; the card alone decides the height.
    explicit Column(ItsmCard& card) : card_(card) { setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored); }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override { card_.layoutColumn(); }
    bool event(QEvent* event) override {
        // The column has no layout of its own, so Qt posts this event to it when a part's size
        // hint changes. The card's height may depend on that part.
        if (event->type() == QEvent::LayoutRequest) card_.contentChanged();
        return QWidget::event(event);
    }

private:
    ItsmCard& card_;
};

// The 1-pixel outline over the panel (on top, so content never covers it).
class ItsmCard::Outline : public QWidget {
public:
    // It covers the whole panel, so it has to let mouse events through to the parts below it.
    Outline(QWidget* parent, bool outlined) : QWidget(parent), outlined_(outlined) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        if (!outlined_ && !theme->colors->outline) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = theme->radii->card;
        // High contrast outlines every card in its own outline colour.
        painter.setPen(QPen(theme->colors->outline.value_or(theme->colors->cardStroke), 1));
        // A 1-pixel pen is centred on its line, so the rectangle moves in by half a pixel: 100
        // pixels wide, it runs from 0.5 to 99.5 and fills whole pixels. The radius shrinks by the
        // same half to keep the curves parallel.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }

private:
    bool outlined_;
};

// The stacked edges under the panel.
class ItsmCard::Edges : public QWidget {
public:
    explicit Edges(ItsmCard& card) : QWidget(&card), card_(card) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = card_.backdrop()->resolved();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto rects = card_.edgeRects();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            // The rectangles are in the card's coordinates. With a panel 200 high this widget sits
            // at y 200, so the first edge moves from 200 to 0.
            const QRectF rect = rects[i].translated(-pos());
            QColor fill = theme->colors->stackedEdge;
            if (i == 1) fill.setAlphaF(fill.alphaF() * kSecondEdgeAlpha);
            painter.fillPath(edgePath(rect, theme->radii->card, false), fill);
            if (card_.outlined() || theme->colors->outline) {
                painter.setPen(QPen(theme->colors->outline.value_or(theme->colors->cardStroke), 1));
                painter.setBrush(Qt::NoBrush);
                // The sides and the bottom move in by half a pixel for a sharp line; the top
                // stays, as the open path has no stroke there.
                painter.drawPath(edgePath(rect.adjusted(0.5, 0, -0.5, -0.5), theme->radii->card, true));
            }
        }
    }

private:
    ItsmCard& card_;
};

// The outer shadows, painted by a sibling just under the card: they fall outside the card's
// 380 pixels, and never inside its translucent panel.
class ItsmCard::Shadow : public QWidget {
public:
    // The parent is the card's host, not the card, so the card has to delete this widget itself.
    Shadow(ItsmCard& card, QWidget* host) : QWidget(host), card_(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    static double reachFor(const ItsmElevation& elevation) {
        // The larger reach of the two shadow sets, so one margin holds both.
        return std::max(_OuterShadowPainter::reach(elevation.card), _OuterShadowPainter::reach(elevation.stackedEdge));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = card_.backdrop()->resolved();
        const double reach = reachFor(*theme->elevation);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto paintAround = [&](const ItsmShadows& shadows, const QRectF& rect) {
            painter.save();
            // This widget starts `reach` pixels above and to the left of the card: with a reach of
            // 24, the card's corner lies at (24, 24) here.
            painter.translate(reach + rect.x(), reach + rect.y());
            _OuterShadowPainter(&shadows, theme->radii->card).paint(painter, rect.size());
            painter.restore();
        };
        // The edges' shadows come first, so the panel's shadow is painted over them. They are
        // drawn even when the card's own shadow is off.
        for (const QRectF& edge : card_.edgeRects()) paintAround(theme->elevation->stackedEdge, edge);
        if (card_.shadow()) paintAround(theme->elevation->card, card_.panelRect());
    }

private:
    ItsmCard& card_;
};

ItsmCard::ItsmCard(ItsmCardParts parts, QWidget* parent)
    : QWidget(parent),
      outlined_(parts.outlined),
      semanticLabel_(std::move(parts.semanticLabel)),
      header_(parts.header),
      body_(parts.body),
      actions_(parts.actions),
      footer_(parts.footer),
      primary_(parts.primaryFocus),
      onDismiss_(std::move(parts.onDismiss)),
      depth_(std::clamp(parts.depth, 0, 2)),
      maxHeight_(parts.maxHeight),
      shadow_(parts.shadow),
      liveRegion_(parts.liveRegion) {
    installAccessibleFactory();
    setObjectName(QStringLiteral("desk-card"));
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(semanticLabel_);

    // The nesting is backdrop, decoration, sheen, column. The outline is a second child of the
    // decoration, outside its layout, and the event filter below gives it its size.
    backdrop_ = new GlassBackdrop(nullptr, this);
    auto* decoration = new QWidget;
    auto* decorationLayout = new QVBoxLayout(decoration);
    decorationLayout->setContentsMargins(border(), border(), border(), border());
    decorationLayout->setSpacing(0);
    column_ = new Column(*this);
    sheen_ = new PointerSheen(column_, kSheenRadius);
    sheen_->setEnabled(parts.sheen);
    decorationLayout->addWidget(sheen_);
    outline_ = new Outline(decoration, outlined_);
    decoration->installEventFilter(this);
    backdrop_->setChild(decoration);
    edges_ = new Edges(*this);

    // Comes after all the widgets above, because arrange() ends in contentChanged(), which places
    // the backdrop, edges and column.
    arrange();
    // Comes after arrange(), so the parts are already below the card when the new scope is
    // announced to its children.
    setController(parts.controller);
    // The text scale decides where the footer goes.
    appearanceChanges_ = Appearance::changes().listen([this] {
        // arrange() returns early when the arrangement stays the same, yet a new text scale can
        // still change the heights; hence the second call.
        arrange();
        contentChanged();
    });
}

ItsmCard::~ItsmCard() {
    if (controller_ != nullptr) controller_->_detach(this);
    // The pointer clears itself when the host has deleted the shadow first; deleting null then
    // does nothing.
    delete shadowWidget_.data();
}

// 0 and 1 give no edge, 2 gives one, and 3 or more give two.
int ItsmCard::depthForQueueCount(int count) {
    if (count <= 1) return 0;
    return count == 2 ? 1 : 2;
}

void ItsmCard::setController(ItsmCardController* controller) {
    if (controller == controller_) return;
    // The old controller lets go before the new one is attached, so the card belongs to one
    // controller at a time. Either may be null.
    if (controller_ != nullptr) controller_->_detach(this);
    controller_ = controller;
    if (controller_ != nullptr) controller_->_attach(this);
    announceScope();
}

void ItsmCard::_forgetController(ItsmCardController* controller) {
    // A controller that was already replaced must not clear its successor. _detach is not called
    // here, unlike in setController().
    if (controller_ != controller) return;
    controller_ = nullptr;
    announceScope();
}

void ItsmCard::announceScope() {
    const auto tell = [](QWidget* widget) {
        // A new event for each widget, sent and not posted, so the children have heard of the
        // change when setController() returns.
        QEvent event(ItsmCardScope::changeEventType());
        QCoreApplication::sendEvent(widget, &event);
    };
    for (QWidget* child : findChildren<QWidget*>()) tell(child);
}

void ItsmCard::setDepth(int depth) {
    // Limited before the comparison: asking for 5 on a card of depth 2 counts as no change.
    depth = std::clamp(depth, 0, 2);
    if (depth == depth_) return;
    depth_ = depth;
    contentChanged();
    edges_->update();
}

void ItsmCard::setMaxHeight(std::optional<int> maxHeight) {
    if (maxHeight == maxHeight_) return;
    maxHeight_ = maxHeight;
    arrange();
}

void ItsmCard::setSemanticLabel(const QString& label) {
    semanticLabel_ = label;
    setAccessibleName(label);
}

bool ItsmCard::computeLargeText() const {
    if (!maxHeight_) return false;
    const std::optional<AppearanceState> media = ItsmMedia::of(this);
    const double scale = media ? media->textScale : 1.0;
    // True above a scale of 1.5: 14 * 1.5 is exactly 21 and still counts as normal. Without a
    // maximum height nothing scrolls, so the question does not arise.
    return 14 * scale > 21;
}

void ItsmCard::arrange() {
    const bool large = computeLargeText();
    const bool scrolls = maxHeight_.has_value();
    // Rebuilding replaces the scroll view and gives the parts new parents, so it is done only when
    // scrolling or the large text setting changed. arranged_ lets the first call through.
    if (arranged_ && (scroll_ != nullptr) == scrolls && large == largeText_) return;
    arranged_ = true;

    // Out of the old scroll view before it goes.
    for (QWidget* part : {body_, footer_})
        if (part != nullptr) part->setParent(column_);
    if (scroll_ != nullptr) {
        delete scroll_;
        scroll_ = nullptr;
        scrollContent_ = nullptr;
    }
    largeText_ = large;

    // Parented in reading order, so the focus chain follows it.
    const auto adopt = [this](QWidget* part) {
        if (part == nullptr) return;
        // Read before setParent(), because Qt hides a widget moved below a visible parent. The
        // attribute tells a part hidden on purpose from one that was just never shown.
        const bool hidden = part->isHidden() && part->testAttribute(Qt::WA_WState_ExplicitShowHide);
        part->setParent(column_);
        // A column not shown yet shows its parts along with it, laid out at the width it gets
        // then; showing them now would lay each out at a new widget's default size.
        if (!hidden && column_->isVisible()) part->show();
    };
    adopt(header_);
    if (scrolls) {
        scrollContent_ = new ItsmHintColumn;
        auto* layout = new QVBoxLayout(scrollContent_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (body_ != nullptr) layout->addWidget(body_);
        // With large text the footer scrolls with the body, which leaves more of the limited
        // height to the scrolling middle.
        if (large && footer_ != nullptr) layout->addWidget(footer_);
        scroll_ = new SmoothScrollView(scrollContent_, {}, column_, innerWidth());
        // Size changes inside the scroll view are reported to its content, not to the column, so
        // the card listens there too.
        scrollContent_->installEventFilter(this);
        scroll_->show();
    } else {
        adopt(body_);
    }
    adopt(actions_);
    if (!(large && scrolls)) adopt(footer_);
    contentChanged();
}

int ItsmCard::naturalScrollHeight() const {
    if (scrollContent_ == nullptr) return 0;
    // Measured at the full inner width, as if there were no scroll bar.
    return heightOf(scrollContent_, innerWidth());
}

int ItsmCard::panelHeight() const {
    const int width = innerWidth();
    int natural = heightOf(header_, width) + heightOf(actions_, width);
    if (!footerScrolls()) natural += heightOf(footer_, width);
    natural += scroll_ != nullptr ? naturalScrollHeight() : heightOf(body_, width);
    // The maximum includes both borders: with 400 and a border of 1 the parts get at most 398, and
    // the panel ends at 400. A maximum smaller than the borders leaves 0 for the parts.
    if (maxHeight_) natural = std::min(natural, std::max(0, *maxHeight_ - 2 * border()));
    return natural + 2 * border();
}

// Must stay equal to the summed heights of edgeRects(), since it sizes the widget that paints
// them.
int ItsmCard::edgesHeight() const {
    if (depth_ == 0) return 0;
    return depth_ == 1 ? kEdgeHeight : kEdgeHeight + kSecondEdgeHeight;
}

QRectF ItsmCard::panelRect() const { return QRectF(0, 0, kWidth, panelHeight()); }

std::vector<QRectF> ItsmCard::edgeRects() const {
    std::vector<QRectF> rects;
    // The edges start right at the panel's bottom, the second directly below the first, both inset
    // equally on the left and right.
    const double top = panelHeight();
    if (depth_ >= 1) rects.emplace_back(kEdgeInset, top, kWidth - 2 * kEdgeInset, kEdgeHeight);
    if (depth_ >= 2) rects.emplace_back(kSecondEdgeInset, top + kEdgeHeight, kWidth - 2 * kSecondEdgeInset, kSecondEdgeHeight);
    return rects;
}

// The shadows are not counted; they fall outside the card's own rectangle.
QSize ItsmCard::sizeHint() const { return {kWidth, panelHeight() + edgesHeight()}; }

void ItsmCard::contentChanged() {
    updateGeometry();
    // A card that is a window has no parent layout to answer updateGeometry(), so it resizes
    // itself.
    if (isWindow()) resize(sizeHint());
    // Called directly, because a change inside the card may leave its size as it was, and then no
    // resize event comes.
    layoutPanel();
}

void ItsmCard::resizeEvent(QResizeEvent*) { layoutPanel(); }

void ItsmCard::layoutPanel() {
    const int panel = panelHeight();
    backdrop_->setGeometry(0, 0, kWidth, panel);
    edges_->setGeometry(0, panel, kWidth, edgesHeight());
    edges_->update();
    // A new backdrop size reaches the column through its resize event, but a part can change while
    // the column keeps its size, so the parts are placed here in any case.
    layoutColumn();
    followShadow();
}

void ItsmCard::layoutColumn() {
    const int width = column_->width();
    // Until the panel's layouts gave the column its width there is nothing to place (measuring
    // the parts at a passing width would lay all their text out for nothing).
    if (width != innerWidth()) return;
    const int available = column_->height();
    const int header = heightOf(header_, width);
    const int actions = heightOf(actions_, width);
    const int footer = footerScrolls() ? 0 : heightOf(footer_, width);
    int y = 0;
    if (header_ != nullptr) header_->setGeometry(0, y, width, header);
    y += header;
    if (scroll_ != nullptr) {
        // The scrolling middle gets what the fixed parts leave: 398 available with 50, 60 and 30
        // taken leaves 258. Content 258 high then shows no bar, while 259 may.
        const int middle = std::max(0, available - header - actions - footer);
        // A body that fits at the full width never shows a bar. The view itself measures at its
        // viewport's width only, so a bar that came up while it was shorter or narrower would
        // stay on a body that fits (it breaks into more lines beside the bar).
        const Qt::ScrollBarPolicy bar = naturalScrollHeight() <= middle ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
        if (scroll_->verticalScrollBarPolicy() != bar) scroll_->setVerticalScrollBarPolicy(bar);
        scroll_->setGeometry(0, y, width, middle);
        y += middle;
    } else if (body_ != nullptr) {
        const int body = heightOf(body_, width);
        body_->setGeometry(0, y, width, body);
        y += body;
    }
    if (actions_ != nullptr) actions_->setGeometry(0, y, width, actions);
    y += actions;
    if (footer_ != nullptr && !footerScrolls()) footer_->setGeometry(0, y, width, footer);
}

void ItsmCard::followShadow() {
    QWidget* host = parentWidget();
    // Stacked edges have shadows of their own, so a depth above 0 is enough even when the card's
    // shadow is off.
    const bool wanted = host != nullptr && isVisible() && (shadow_ || depth_ > 0);
    if (!wanted) {
        if (shadowWidget_) shadowWidget_->hide();
        return;
    }
    // A sibling has to share the card's parent. After a move to another host the old shadow is
    // deleted, which clears the pointer, and the next line makes a new one.
    if (shadowWidget_ && shadowWidget_->parentWidget() != host) delete shadowWidget_.data();
    if (!shadowWidget_) shadowWidget_ = new Shadow(*this, host);
    const int reach = static_cast<int>(std::ceil(Shadow::reachFor(*backdrop_->resolved()->elevation)));
    // Grown by the reach on all sides: a card at (100, 50), 300 by 200, with a reach of 24 gives
    // (76, 26), 348 by 248.
    shadowWidget_->setGeometry(geometry().adjusted(-reach, -reach, reach, reach));
    shadowWidget_->stackUnder(this);
    shadowWidget_->show();
    shadowWidget_->update();
}

bool ItsmCard::hasFocusInside() const {
    const QWidget* focus = QApplication::focusWidget();
    // isAncestorOf() is false for the widget itself, so the card's own focus is asked for
    // separately.
    return focus != nullptr && (focus == this || isAncestorOf(focus));
}

std::optional<ItsmHotkeyActivator> ItsmCard::focusShortcut() const { return ItsmHotkeyScope::of(this).activator; }

bool ItsmCard::_shortcutAllowed() const {
    if (primary_ == nullptr) return false;
    // Where right Alt is AltGr, Windows reports it as Ctrl+Alt, so typing a character could look
    // like the shortcut.
    if (KeyboardState::current().rightAltDown()) return false;
    const QWidget* focus = QApplication::focusWidget();
    // A text field keeps its keys for typing, and without a focused widget the application has no
    // place for the key.
    return focus != nullptr && !itsmIsTextField(focus);
}

void ItsmCard::_focusPrimary() {
    if (primary_ != nullptr) primary_->setFocus(Qt::OtherFocusReason);
}

namespace {

bool plainEscape(const QKeyEvent& key) {
    // Shift+Escape and the like do not count; the keypad flag is ignored, since it only tells
    // where the key sits.
    return key.key() == Qt::Key_Escape && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

void ItsmCard::keyPressEvent(QKeyEvent* event) {
    if (plainEscape(*event)) {
        // Accepted even when there is no dismiss callback, so Escape does not travel on to the
        // card's parent.
        event->accept();
        if (onDismiss_) {
            const auto dismiss = onDismiss_;  // the card may go inside
            dismiss();
        }
        // Returns without touching a member, as the card may be gone by now.
        return;
    }
    const auto shortcut = focusShortcut();
    if (shortcut && shortcut->matches(event->key(), static_cast<int>(event->modifiers())) && _shortcutAllowed()) {
        event->accept();
        _focusPrimary();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ItsmCard::event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ShortcutOverride) {
        // Claimed before any window shortcut sees them.
        auto* key = static_cast<QKeyEvent*>(event);
        const auto shortcut = focusShortcut();
        // Accepting the override makes Qt deliver the key as an ordinary press, which
        // keyPressEvent() then handles. The conditions here must match the ones there, or a key
        // would be claimed and then not used.
        if (plainEscape(*key) ||
            (shortcut && shortcut->matches(key->key(), static_cast<int>(key->modifiers())) && _shortcutAllowed())) {
            key->accept();
            return true;
        }
    } else if (type == ItsmTheme::changeEventType()) {
        const bool result = QWidget::event(event);
        // A new theme can change text heights without changing the arrangement, so the layout is
        // done again even when arrange() returns early.
        arrange();
        contentChanged();
        return result;
    } else if (type == QEvent::ParentChange) {
        // A hidden card taken out of its place is being replaced: it is restyled only if it shows again.
        themeStale_ = parentWidget() == nullptr && isHidden();
        if (!themeStale_) ItsmTheme::announce(this);
    } else if (type == QEvent::Move || type == QEvent::Hide || type == QEvent::ZOrderChange) {
        const bool result = QWidget::event(event);
        // The shadow is a sibling and does not move, hide or change its place in the stack with
        // the card. On Hide the card already counts as not visible, so the shadow is hidden too.
        followShadow();
        return result;
    } else if (type == QEvent::Show) {
        // The missed restyle is made up before the layout below, so the parts are measured in the
        // current theme.
        if (themeStale_) {
            themeStale_ = false;
            ItsmTheme::announce(this);
        }
        const bool result = QWidget::event(event);
        // Visible by now, so this call can also bring up the shadow, which followShadow() refuses
        // to a hidden card.
        layoutPanel();
        if (liveRegion_) {
            QAccessibleEvent alert(this, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
        }
        return result;
    }
    return QWidget::event(event);
}

bool ItsmCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scrollContent_ && event->type() == QEvent::LayoutRequest) {
        contentChanged();
    } else if (outline_ != nullptr && watched == outline_->parentWidget() && event->type() == QEvent::Resize) {
        // The outline is in no layout, so it takes the decoration's size here; raising it keeps it
        // above the content.
        outline_->setGeometry(outline_->parentWidget()->rect());
        outline_->raise();
    }
    // The events are only observed, so the watched widgets still handle them as usual.
    return QWidget::eventFilter(watched, event);
}
