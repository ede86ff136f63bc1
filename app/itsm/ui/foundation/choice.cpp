#include "app/itsm/ui/foundation/choice.h"

#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/key_activator.h"
#include "app/itsm/ui/foundation/pressable.h"
#include "app/itsm/ui/foundation/silent_accessible.h"
#include "app/platform/inspectable.h"

namespace {

constexpr std::chrono::milliseconds kFrame{16};

class ChoiceAccessible : public QAccessibleWidget {
public:
    explicit ChoiceAccessible(ItsmChoiceItem* item)
        : QAccessibleWidget(item, item->config().role == ChoiceRole::radio ? QAccessible::RadioButton : QAccessible::CheckBox),
          item_(item) {}
    // A radio button is one of a mutually exclusive group; a check box stands alone.
    QAccessible::Role role() const override {
        return item_->config().role == ChoiceRole::radio ? QAccessible::RadioButton : QAccessible::CheckBox;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return item_->config().label;
        if (t == QAccessible::Description) return item_->config().hint.value_or(QString());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = item_->config().checked;
        s.disabled = !item_->config().enabled;
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QStringList actionNames() const override { return item_->config().enabled ? QStringList{pressAction()} : QStringList{}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) item_->_select();
    }

private:
    ItsmChoiceItem* item_;
};

class GroupAccessible : public QAccessibleWidget {
public:
    explicit GroupAccessible(ChoiceGroupSemantics* group) : QAccessibleWidget(group, QAccessible::Grouping), group_(group) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return group_->label();
        // The toolkit has neither a required nor an invalid-entry flag: assistive technology
        // reads both in the description.
        if (t == QAccessible::Description) {
            QStringList parts;
            if (group_->required()) parts << QStringLiteral("Required");
            if (group_->invalid()) parts << QStringLiteral("Invalid");
            return parts.join(QStringLiteral(", "));
        }
        return QAccessibleWidget::text(t);
    }

private:
    ChoiceGroupSemantics* group_;
};

// The option's own visual is hidden: the option's node speaks for it.
bool insideChoiceVisual(QObject* object) {
    for (QObject* at = object != nullptr ? object->parent() : nullptr; at != nullptr; at = at->parent())
        if (dynamic_cast<ItsmChoiceItem*>(at) != nullptr) return true;
    return false;
}

QAccessibleInterface* choiceAccessible(const QString&, QObject* object) {
    if (!itsmInspectable(object)) return nullptr;
    if (auto* item = dynamic_cast<ItsmChoiceItem*>(object)) return new ChoiceAccessible(item);
    if (auto* group = dynamic_cast<ChoiceGroupSemantics*>(object)) return new GroupAccessible(group);
    if (auto* widget = dynamic_cast<QWidget*>(object); widget != nullptr && insideChoiceVisual(object))
        return new SilentAccessible(widget);
    return nullptr;
}

// Widgets name themselves to assistive technology while they are built, before they sit inside an
// option; forgetting those nodes lets the next query hide them.
void forgetAccessibleNodes(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets)
        if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(node));
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(&choiceAccessible);
        return true;
    }();
    (void)installed;
}

enum class Intent { none, movePrevious, moveNext, home, end, select, submit };

Intent intentOf(const QKeyEvent& event) {
    static const std::pair<ItsmKeyActivator, Intent> keyMap[] = {
        {{Qt::Key_Up}, Intent::movePrevious}, {{Qt::Key_Left}, Intent::movePrevious}, {{Qt::Key_Down}, Intent::moveNext},
        {{Qt::Key_Right}, Intent::moveNext},  {{Qt::Key_Home}, Intent::home},          {{Qt::Key_End}, Intent::end},
        {{Qt::Key_Space}, Intent::select},    {{Qt::Key_Return}, Intent::submit},      {{Qt::Key_Enter}, Intent::submit},
    };
    for (const auto& [activator, intent] : keyMap)
        if (activator.accepts(event)) return intent;
    return Intent::none;
}

}  // namespace

// --- ItsmFocusNode / RovingFocus ---------------------------------------------------------------

void ItsmFocusNode::attach(QWidget* widget) {
    widget_ = widget;
    if (focusWanted_ && widget_ != nullptr) {
        focusWanted_ = false;
        widget_->setFocus(Qt::OtherFocusReason);
    }
}

void ItsmFocusNode::detach() {
    if (widget_ != nullptr && widget_->hasFocus()) widget_->clearFocus();
    widget_ = nullptr;
    focusWanted_ = false;
}

void ItsmFocusNode::requestFocus() {
    if (widget_ == nullptr) {
        focusWanted_ = true;
        return;
    }
    widget_->setFocus(Qt::OtherFocusReason);
}

ItsmFocusNode* RovingFocus::node(int index) {
    while (static_cast<int>(nodes_.size()) <= index) {
        const int at = static_cast<int>(nodes_.size());
        auto node = std::make_unique<ItsmFocusNode>();
        node->onFocus = [this, at] { lastFocused_ = at; };
        nodes_.push_back(std::move(node));
    }
    return index < 0 ? nullptr : nodes_[index].get();
}

void RovingFocus::focus(int index) {
    if (ItsmFocusNode* target = node(index)) target->requestFocus();
}

void RovingFocus::dispose() {
    for (auto& node : nodes_) node->detach();
    nodes_.clear();
}

// --- ItsmChoiceItem ----------------------------------------------------------------------------

ItsmChoiceItem::ItsmChoiceItem(ChoiceItemConfig config, QWidget* parent) : QWidget(parent) {
    installAccessibleFactory();
    ItsmAltGuard::ensureInstalled();
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    configure(std::move(config));
}

// A node forgets a destroyed option by itself; the roving focus may be gone before the option.
ItsmChoiceItem::~ItsmChoiceItem() = default;

void ItsmChoiceItem::configure(ChoiceItemConfig config) {
    config_ = std::move(config);
    if (config_.node != nullptr) config_.node->attach(this);
    apply();
}

void ItsmChoiceItem::apply() {
    // Only the tab stop takes part in Tab traversal; the arrows reach the others.
    setFocusPolicy(config_.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    if (config_.enabled) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
        pressed_ = false;
    }
    setAccessibleName(config_.label);
    if (visual_ != nullptr && dynamic_cast<ChoiceVisual*>(visual_) == nullptr) {
        delete visual_;
        visual_ = nullptr;
    }
    stateChanged();
}

ChoiceItemState ItsmChoiceItem::state() const {
    const bool enabled = config_.enabled;
    return ChoiceItemState{config_.checked, enabled, enabled && hovered_, enabled && pressed_, focusHighlight_ && hasFocus()};
}

void ItsmChoiceItem::stateChanged() {
    const ChoiceItemState now = state();
    if (visual_ == nullptr) {
        if (!config_.builder) return;
        visual_ = config_.builder(now);
        if (visual_ == nullptr) return;
        visual_->setParent(this);
        visual_->setAttribute(Qt::WA_TransparentForMouseEvents);
        visual_->setFocusPolicy(Qt::NoFocus);
        visual_->setGeometry(rect());
        visual_->show();
        forgetAccessibleNodes(visual_);
        updateGeometry();
        return;
    }
    if (auto* follower = dynamic_cast<ChoiceVisual*>(visual_)) {
        follower->setChoiceState(now);
        return;
    }
    delete visual_;
    visual_ = nullptr;
    stateChanged();
}

void ItsmChoiceItem::_select() {
    if (!config_.enabled || !config_.onSelect) return;
    const auto select = config_.onSelect;  // the handler may reconfigure this option
    select();
}

void ItsmChoiceItem::keyPressEvent(QKeyEvent* event) {
    const Intent intent = intentOf(*event);
    const auto handled = [event] { event->accept(); };
    switch (intent) {
        case Intent::movePrevious:
        case Intent::moveNext:
            if (config_.onMove) {
                handled();
                const auto move = config_.onMove;
                move(intent == Intent::moveNext ? 1 : -1);
                return;
            }
            break;
        case Intent::home:
        case Intent::end:
            if (config_.onEdge) {
                handled();
                const auto edge = config_.onEdge;
                edge(intent == Intent::end);
                return;
            }
            break;
        case Intent::select:
            handled();
            if (!ItsmAltGuard::blocks()) _select();
            return;
        case Intent::submit:
            if (config_.onSubmit) {
                handled();
                const auto submit = config_.onSubmit;
                submit();
                return;
            }
            break;
        case Intent::none:
            break;
    }
    QWidget::keyPressEvent(event);
}

void ItsmChoiceItem::mousePressEvent(QMouseEvent* event) {
    if (!config_.enabled || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    event->accept();
    stateChanged();
}

void ItsmChoiceItem::mouseReleaseEvent(QMouseEvent* event) {
    if (!config_.enabled || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const bool wasPressed = pressed_;
    pressed_ = false;
    event->accept();
    stateChanged();
    if (wasPressed && rect().contains(event->position().toPoint())) _select();
}

void ItsmChoiceItem::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    stateChanged();
    QWidget::enterEvent(event);
}

void ItsmChoiceItem::leaveEvent(QEvent* event) {
    hovered_ = false;
    pressed_ = false;  // a press that leaves is cancelled
    stateChanged();
    QWidget::leaveEvent(event);
}

void ItsmChoiceItem::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    focusHighlight_ = event->reason() != Qt::MouseFocusReason;
    if (config_.node != nullptr && config_.node->onFocus) config_.node->onFocus();
    stateChanged();
}

void ItsmChoiceItem::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    focusHighlight_ = false;
    stateChanged();
}

void ItsmChoiceItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (visual_ != nullptr) visual_->setGeometry(rect());
}

QSize ItsmChoiceItem::sizeHint() const { return visual_ != nullptr ? visual_->sizeHint() : QSize(0, 0); }

bool ItsmChoiceItem::hasHeightForWidth() const { return visual_ != nullptr && visual_->hasHeightForWidth(); }

// The visual's own minimum height holds too (a one-line tile is taller than its text).
int ItsmChoiceItem::heightForWidth(int width) const {
    return visual_ != nullptr ? std::max(visual_->minimumHeight(), visual_->heightForWidth(width)) : QWidget::heightForWidth(width);
}

// --- ChoiceGroupSemantics ----------------------------------------------------------------------

ChoiceGroupSemantics::ChoiceGroupSemantics(QString label, bool radio, bool invalid, bool required, QWidget* content,
                                           QWidget* parent)
    : QWidget(parent), label_(std::move(label)), radio_(radio), invalid_(invalid), required_(required) {
    installAccessibleFactory();
    setAccessibleName(label_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content != nullptr) layout->addWidget(content);
}

// --- RadioMark / CheckMark ---------------------------------------------------------------------

RadioMark::RadioMark(bool selected, int size, QWidget* parent) : QWidget(parent), selected_(selected) {
    setFixedSize(size, size);
}

void RadioMark::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void RadioMark::paintEvent(QPaintEvent*) {
    const ItsmColors& colors = *ItsmTheme::of(this)->colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double border = selected_ ? 6 : 1.5;
    const QRectF outer = QRectF(rect());
    // The border lies inside the circle: a thick accent ring around a small centre when selected.
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected_ ? colors.accent : colors.textSecondary);
    painter.drawEllipse(outer);
    painter.setBrush(selected_ ? colors.radioCenter : colors.controlFill);
    painter.drawEllipse(outer.adjusted(border, border, -border, -border));
}

CheckMark::CheckMark(bool checked, QWidget* parent) : QWidget(parent), checked_(checked) { setFixedSize(20, 20); }

void CheckMark::setChecked(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    update();
}

void CheckMark::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& colors = *theme->colors;
    const double radius = theme->radii->control;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.setPen(QPen(checked_ ? colors.accent : colors.textSecondary, 1.5));
    painter.setBrush(checked_ ? colors.accent : colors.controlFill);
    painter.drawRoundedRect(box, radius - 0.75, radius - 0.75);
    if (checked_) GlyphPainter(&ItsmGlyphs::check().stroked(3), colors.onAccent).paint(painter, QRectF(3, 3, 14, 14));
}

// --- OptionBox ---------------------------------------------------------------------------------

OptionBox::OptionBox(ChoiceItemState state, QWidget* mark, QString label, bool compact, bool invalid, QWidget* parent)
    : QWidget(parent), state_(state), mark_(mark), compact_(compact), invalid_(invalid) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    label_ = new ItsmAutoDirText(std::move(label), theme->typography->body,
                                 state.enabled ? theme->colors->textPrimary : theme->colors->textSecondary);
    auto* row = new QHBoxLayout(this);
    const int padding = compact_ ? 5 : 7;
    row->setContentsMargins(kPaddingH, padding, kPaddingH, padding);
    row->setSpacing(kMarkGap);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    setMinimumHeight(compact_ ? 36 : 40);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setChoiceState(state);
}

void OptionBox::setChoiceState(const ChoiceItemState& state) {
    state_ = state;
    if (auto* radio = dynamic_cast<RadioMark*>(mark_)) radio->setSelected(state.selected);
    if (auto* check = dynamic_cast<CheckMark*>(mark_)) check->setChecked(state.selected);
    const ItsmColors& colors = *ItsmTheme::of(this)->colors;
    label_->setColor(state.enabled ? colors.textPrimary : colors.textSecondary);
    retarget();
}

void OptionBox::setInvalid(bool invalid) {
    invalid_ = invalid;
    retarget();
}

QColor OptionBox::targetFill() const {
    const ItsmColors& colors = *ItsmTheme::of(this)->colors;
    const bool contrast = colors.variant == ItsmVariant::highContrast;
    if (state_.selected) return contrast ? colors.layer : itsmCompositeOver(colors.accentTint, colors.surface);
    if (state_.pressed) return itsmCompositeOver(colors.pressedOverlay, colors.layer);
    if (state_.hovered) return itsmCompositeOver(colors.hoverOverlay, colors.layer);
    return colors.layer;
}

QColor OptionBox::targetBorder() const {
    const ItsmColors& colors = *ItsmTheme::of(this)->colors;
    const bool contrast = colors.variant == ItsmVariant::highContrast;
    if (state_.selected) {
        QColor accent = colors.accent;
        if (!contrast) accent.setAlphaF(accent.alphaF() * 0.45);
        return accent;
    }
    if (invalid_) return colors.criticalForeground;
    if (contrast && state_.hovered) return colors.accent;
    return colors.divider;
}

void OptionBox::retarget() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const auto duration = itsmImmediateFeedback() ? std::chrono::milliseconds(0) : theme->motion->hover;
    fill_.retarget(targetFill(), duration, theme->motion->enterCurve.curve());
    border_.retarget(targetBorder(), duration, theme->motion->enterCurve.curve());
    update();
    if (frameQueued_ || !(fill_.running() || border_.running())) return;
    frameQueued_ = true;
    ItsmAnimationClock::singleShot(kFrame, this, [this] {
        frameQueued_ = false;
        update();
        if (fill_.running() || border_.running()) retarget();
    });
}

bool OptionBox::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        label_->setStyle(theme->typography->body);
        setChoiceState(state_);
    }
    return QWidget::event(event);
}

void OptionBox::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const double radius = theme->radii->control;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border_.value(), 1));
    painter.setBrush(fill_.value());
    painter.drawRoundedRect(box, radius - 0.5, radius - 0.5);
    if (state_.focused) FluentFocusRing::paint(painter, QRectF(rect()), radius, *theme->colors);
}
