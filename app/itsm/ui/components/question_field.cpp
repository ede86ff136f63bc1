#include "app/itsm/ui/components/question_field.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/pressable.h"
#include "app/itsm/ui/foundation/silent_accessible.h"
#include "app/itsm/ui/foundation/text_area.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/platform/inspectable.h"

namespace {

constexpr std::chrono::milliseconds kFrame{16};
constexpr int kFirstWidth = 380 - 2 * 16;
const char* const kSilent = "itsmSilent";

// --- Accessibility: nodes that assistive technology passes over, and labelled containers ----

// A container spoken as its own label alone (the open-text counter).
class SemanticsLabel : public QWidget {
public:
    explicit SemanticsLabel(QWidget* content, QWidget* parent = nullptr) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }
};

class SemanticsLabelAccessible : public QAccessibleWidget {
public:
    explicit SemanticsLabelAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

QAccessibleInterface* fieldAccessible(const QString&, QObject* object) {
    if (!itsmInspectable(object)) return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    if (dynamic_cast<SemanticsLabel*>(widget) != nullptr) return new SemanticsLabelAccessible(widget);
    if (widget->property(kSilent).toBool()) return new SilentAccessible(widget);
    return nullptr;
}

void installFieldAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(&fieldAccessible);
        return true;
    }();
    (void)installed;
}

template <typename W>
W* silent(W* widget) {
    widget->setProperty(kSilent, true);
    return widget;
}

QVBoxLayout* column(QWidget* owner, int spacing = 0) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// --- Visuals -----------------------------------------------------------------------------------

// A tile or cell whose fill and border follow its option's state over the theme's hover time.
class AnimatedVisual : public QWidget, public ChoiceVisual {
public:
    explicit AnimatedVisual(ChoiceItemState state) : state_(state) {}
    void setChoiceState(const ChoiceItemState& state) override {
        state_ = state;
        stateChanged();
        retarget();
    }
    void setInvalid(bool invalid) {
        if (invalid == invalid_) return;
        invalid_ = invalid;
        retarget();
    }
    const ChoiceItemState& choiceState() const { return state_; }
    bool invalid() const { return invalid_; }

protected:
    virtual QColor targetFill() const = 0;
    virtual QColor targetBorder() const = 0;
    virtual void stateChanged() {}
    QColor fill() const { return fill_.value(); }
    QColor border() const { return border_.value(); }
    const ItsmColors& colors() const { return *ItsmTheme::of(this)->colors; }
    bool highContrast() const { return colors().variant == ItsmVariant::highContrast; }

    void retarget() {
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
    bool event(QEvent* event) override {
        if (event->type() == ItsmTheme::changeEventType()) {
            stateChanged();
            retarget();
        }
        return QWidget::event(event);
    }
    void paintBox(QPainter& painter, double borderWidth) const {
        const double radius = ItsmTheme::of(this)->radii->control;
        const double inset = borderWidth / 2;
        const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        const QColor edge = border();
        painter.setPen(edge.alpha() > 0 && borderWidth > 0 ? QPen(edge, borderWidth) : QPen(Qt::NoPen));
        painter.setBrush(fill());
        painter.drawRoundedRect(box, radius - inset, radius - inset);
    }
    void paintFocus(QPainter& painter) const {
        if (state_.focused) FluentFocusRing::paint(painter, QRectF(rect()), ItsmTheme::of(this)->radii->control, colors());
    }

    ChoiceItemState state_;
    bool invalid_ = false;

private:
    ItsmTween<QColor> fill_;
    ItsmTween<QColor> border_;
    bool frameQueued_ = false;
};

class StarCell : public AnimatedVisual {
public:
    StarCell(ChoiceItemState state, bool filled) : AnimatedVisual(state), filled_(filled) { retarget(); }
    void setFilled(bool filled) {
        if (filled == filled_) return;
        filled_ = filled;
        retarget();
    }
    bool filled() const { return filled_; }
    QSize sizeHint() const override { return QSize(44, 44); }

protected:
    QColor targetFill() const override {
        if (state_.pressed) return colors().pressedOverlay;
        if (state_.hovered) return colors().hoverOverlay;
        return Qt::transparent;
    }
    QColor targetBorder() const override {
        if (invalid_) return filled_ ? QColor(Qt::transparent) : colors().criticalForeground;
        if (highContrast() && state_.hovered) return colors().accent;
        return Qt::transparent;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintBox(painter, 1);
        const int cell = std::min(width(), height());
        const double glyph = std::round(cell * 30.0 / 44.0);
        const QRectF box((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph);
        if (filled_) {
            GlyphPainter(&ItsmGlyphs::star(), colors().accent).paint(painter, box);
        } else {
            GlyphPainter(&ItsmGlyphs::starOutline(), colors().textSecondary).paint(painter, box);
        }
        paintFocus(painter);
    }

private:
    bool filled_;
};

// A yes/no tile (check glyph and label) or a Likert tile (radio mark above the label).
class AnswerTile : public AnimatedVisual {
public:
    enum class Kind { yesNo, likert };

    AnswerTile(Kind kind, ChoiceItemState state, const QString& label) : AnimatedVisual(state), kind_(kind) {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        const ItsmColors& c = *theme->colors;
        auto* layout = new QVBoxLayout(this);
        layout->setSpacing(0);
        if (kind_ == Kind::yesNo) {
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            check_ = new ItsmIcon(ItsmGlyphs::check().stroked(2), 18, c.textPrimary);
            gap_ = new QWidget;
            gap_->setFixedWidth(8);
            label_ = new ItsmAutoDirText(label, theme->typography->buttonLarge, c.textPrimary);
            row->addStretch(1);
            row->addWidget(check_, 0, Qt::AlignVCenter);
            row->addWidget(gap_);
            row->addWidget(label_, 0, Qt::AlignVCenter);
            row->addStretch(1);
            layout->addStretch(1);
            layout->addLayout(row);
            layout->addStretch(1);
            setMinimumHeight(48);
        } else {
            mark_ = new RadioMark(state.selected);
            label_ = new ItsmAutoDirText(label, theme->typography->caption, c.textPrimary);
            label_->setAlignment(Qt::AlignHCenter);
            layout->addWidget(mark_, 0, Qt::AlignHCenter);
            layout->addSpacing(6);
            layout->addWidget(label_);
            layout->addStretch(1);
            setMinimumHeight(72);
        }
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        stateChanged();
        retarget();
    }
    ItsmTextLabel* label() const { return label_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return std::max(minimumHeight(), layout()->totalHeightForWidth(width)); }

protected:
    int borderWidth() const { return kind_ == Kind::yesNo && state_.selected && highContrast() ? 2 : 1; }
    QColor targetFill() const override {
        const ItsmColors& c = colors();
        if (state_.selected) return highContrast() ? c.layer : itsmCompositeOver(c.accentTint, c.surface);
        if (state_.pressed) return itsmCompositeOver(c.pressedOverlay, c.layer);
        if (state_.hovered) return itsmCompositeOver(c.hoverOverlay, c.layer);
        return c.layer;
    }
    QColor targetBorder() const override {
        const ItsmColors& c = colors();
        if (state_.selected) {
            QColor accent = c.accent;
            if (!highContrast()) accent.setAlphaF(accent.alphaF() * 0.45);
            return accent;
        }
        if (invalid_) return c.criticalForeground;
        if (highContrast() && state_.hovered) return c.accent;
        return c.divider;
    }
    void stateChanged() override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        const int padding = 8 - borderWidth();
        layout()->setContentsMargins(padding, padding, padding, padding);
        label_->setColor(theme->colors->textPrimary);
        label_->setStyle(kind_ == Kind::yesNo ? theme->typography->buttonLarge : theme->typography->caption);
        if (check_ != nullptr) {
            check_->setColor(theme->colors->textPrimary);
            check_->setVisible(state_.selected);
            gap_->setVisible(state_.selected);
        }
        if (mark_ != nullptr) mark_->setSelected(state_.selected);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintBox(painter, borderWidth());
        paintFocus(painter);
    }

private:
    Kind kind_;
    ItsmIcon* check_ = nullptr;
    QWidget* gap_ = nullptr;
    RadioMark* mark_ = nullptr;
    ItsmAutoDirText* label_ = nullptr;
};

// Children side by side at equal widths, all as tall as the tallest.
class EqualRow : public QWidget {
public:
    EqualRow(int gap, int minHeight, QMargins margins = {}) : gap_(gap), minHeight_(minHeight) {
        setContentsMargins(margins);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void add(QWidget* child) {
        child->setParent(this);
        children_.push_back(child);
        child->show();
        updateGeometry();
    }
    double cellWidth(int width) const {
        const int n = static_cast<int>(children_.size());
        const QMargins m = contentsMargins();
        return n == 0 ? 0 : (width - m.left() - m.right() - (n - 1) * gap_) / static_cast<double>(n);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int cell = static_cast<int>(std::floor(cellWidth(width)));
        int tallest = minHeight_;
        for (QWidget* child : children_)
            tallest = std::max(tallest, child->hasHeightForWidth() ? child->heightForWidth(cell) : child->sizeHint().height());
        const QMargins m = contentsMargins();
        return tallest + m.top() + m.bottom();
    }
    QSize sizeHint() const override {
        int widest = 0;
        for (QWidget* child : children_) widest = std::max(widest, child->sizeHint().width());
        const int n = static_cast<int>(children_.size());
        const int width = n * widest + std::max(0, n - 1) * gap_ + contentsMargins().left() + contentsMargins().right();
        return QSize(width, heightForWidth(width));
    }
    QSize minimumSizeHint() const override { return QSize(0, minHeight_); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const QMargins m = contentsMargins();
        const double cell = cellWidth(width());
        const int height = this->height() - m.top() - m.bottom();
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            const double left = m.left() + static_cast<double>(i) * (cell + gap_);
            const int x0 = static_cast<int>(std::round(left));
            const int x1 = static_cast<int>(std::round(left + cell));
            const int x = rtl ? width() - x1 : x0;
            children_[i]->setGeometry(x, m.top(), x1 - x0, height);
        }
    }

    std::vector<QWidget*> children_;

private:
    int gap_;
    int minHeight_;
};

// The stars: cells of one size 4 apart. The row starts at the field's edge rather than 6 before
// it (a widget cannot draw past its parent, which would cut the first cell's hover fill and
// error border), so the cells are sized for the width less those 6.
class StarRow : public QWidget {
public:
    explicit StarRow(int max) : max_(max) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void add(QWidget* cell) {
        cell->setParent(this);
        cells_.push_back(cell);
        cell->show();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return StarRatingField::cellSize(width - 6, max_); }
    QSize sizeHint() const override { return QSize(max_ * 44 + (max_ - 1) * 4, 44); }
    QSize minimumSizeHint() const override { return QSize(0, 24); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int cell = StarRatingField::cellSize(width() - 6, max_);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const int left = static_cast<int>(i) * (cell + 4);
            cells_[i]->setGeometry(rtl ? width() - left - cell : left, 0, cell, cell);
        }
    }

private:
    int max_;
    std::vector<QWidget*> cells_;
};

// The 0–10 bar: one rounded box whose cells are clipped to it.
class ScaleBar : public EqualRow {
public:
    ScaleBar() : EqualRow(0, 40 + 2, QMargins(1, 1, 1, 1)) {}
    void setInvalid(bool invalid) {
        invalid_ = invalid;
        update();
    }
    QPainterPath innerPath() const {
        const double radius = ItsmTheme::of(this)->radii->control - 1;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
        return path;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        const ItsmColors& c = *theme->colors;
        const QColor edge = invalid_ ? c.criticalForeground : c.variant == ItsmVariant::highContrast ? c.controlStroke : c.divider;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(c.controlFill);
        const double radius = theme->radii->control;
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }

private:
    bool invalid_ = false;
};

class ScaleCell : public AnimatedVisual {
public:
    ScaleCell(ChoiceItemState state, int number) : AnimatedVisual(state), number_(number) {
        setMinimumHeight(40);
        retarget();
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font(700));
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(QString::number(number_)))) + 8,
                     std::max(40, static_cast<int>(std::ceil(ItsmTheme::of(this)->typography->button.lineHeight))));
    }
    QFont font(int weight) const {
        QFont f = ItsmTheme::of(this)->typography->button.font();
        f.setWeight(static_cast<QFont::Weight>(weight));
        return f;
    }

protected:
    QColor targetFill() const override {
        if (state_.selected) return colors().accent;
        if (state_.pressed) return colors().pressedOverlay;
        if (state_.hovered) return colors().hoverOverlay;
        return Qt::transparent;
    }
    QColor targetBorder() const override { return Qt::transparent; }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Clipped to the bar's inner rounded box.
        const ScaleBar* bar = nullptr;
        for (QWidget* at = parentWidget(); at != nullptr && bar == nullptr; at = at->parentWidget()) bar = dynamic_cast<ScaleBar*>(at);
        if (bar != nullptr) painter.setClipPath(bar->innerPath().translated(-QPointF(mapTo(bar, QPoint(0, 0)))));
        painter.fillRect(rect(), fill());
        if (number_ > 0) {
            const int x = layoutDirection() == Qt::RightToLeft ? width() - 1 : 0;
            painter.fillRect(QRect(x, 0, 1, height()), colors().divider);
        }
        painter.setClipping(false);
        painter.setFont(font(state_.selected ? 700 : 500));
        painter.setPen(state_.selected ? colors().onAccent : colors().textPrimary);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::number(number_));
        if (state_.focused) FluentFocusRing::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 4, colors());
    }

private:
    int number_;
};

// A thin divider line with space above and below.
class DividerLine : public QWidget {
public:
    DividerLine() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->divider); }
};

// Three captions across one row: start, centre and end, each across the whole row.
QWidget* captionRow(ItsmTextLabel* start, ItsmTextLabel* centre, ItsmTextLabel* end) {
    auto* row = new QWidget;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    start->setAlignment(Qt::AlignLeading);
    centre->setAlignment(Qt::AlignHCenter);
    end->setAlignment(Qt::AlignTrailing);
    for (ItsmTextLabel* label : {start, centre, end}) {
        label->setWrap(false);
        grid->addWidget(label, 0, 0);
    }
    return row;
}

template <typename T>
const T* valueAs(const std::optional<AnswerValue>& value) {
    return value ? std::get_if<T>(&value->kind) : nullptr;
}

int wrapped(int index, int count) { return count <= 0 ? 0 : ((index % count) + count) % count; }

}  // namespace

// --- AnswerFocus -------------------------------------------------------------------------------

bool AnswerFocus::focus() const {
    if (entry_ == nullptr || !*entry_) return false;
    const Entry keep = entry_;  // the callback may detach itself
    (*keep)();
    return true;
}

void AnswerFocus::_detach(const Entry& entry) {
    if (entry_ == entry) entry_ = nullptr;
}

// --- _QuestionFieldState -----------------------------------------------------------------------

_QuestionFieldState::_QuestionFieldState(QuestionFieldArgs args, QWidget* parent) : QWidget(parent), args_(std::move(args)) {
    installFieldAccessible();
}

_QuestionFieldState::~_QuestionFieldState() {
    if (args_.answerFocus) args_.answerFocus->_detach(entry_);
}

void _QuestionFieldState::attachFocus() {
    if (!entry_) entry_ = std::make_shared<const std::function<void()>>([this] { _focusEntry(); });
    if (args_.answerFocus) args_.answerFocus->_attach(entry_);
}

void _QuestionFieldState::setArgs(QuestionFieldArgs args) {
    if (args.answerFocus != args_.answerFocus) {
        if (args_.answerFocus) args_.answerFocus->_detach(entry_);
        args_ = std::move(args);
        attachFocus();
    } else {
        args_ = std::move(args);
    }
    refresh();
}

void _QuestionFieldState::send(const AnswerValue& value) const {
    if (args_.onChanged) {
        const auto onChanged = args_.onChanged;  // the card may update this field in the call
        onChanged(value);
    }
}

// --- _GroupState -------------------------------------------------------------------------------

_GroupState::_GroupState(QuestionFieldArgs args, QWidget* parent) : _QuestionFieldState(std::move(args), parent) {}

_GroupState::~_GroupState() { roving_.dispose(); }

int _GroupState::tabIndex() const {
    const auto selected = selectedIndex();
    if (selected && *selected >= 0 && *selected < count()) return *selected;
    if (const auto last = roving_.lastFocused(); last && *last < count()) return *last;
    return 0;
}

void _GroupState::_focusEntry() { roving_.focus(tabIndex()); }

void _GroupState::focusAndAnswer(int index) {
    roving_.focus(index);
    if (const auto answer = answerFor(index)) send(*answer);
}

void _GroupState::select(int index) {
    if (const auto answer = answerFor(index)) send(*answer);
}

void _GroupState::move(int from, int step) { focusAndAnswer(wrapped(from + step, count())); }

void _GroupState::edge(bool end) { focusAndAnswer(end ? count() - 1 : 0); }

void _GroupState::makeItems() {
    for (int i = 0; i < count(); ++i) {
        ChoiceItemConfig config;
        config.builder = [this, i](const ChoiceItemState& state) { return buildVisual(i, state); };
        items_.push_back(new ItsmChoiceItem(std::move(config)));
    }
}

ChoiceGroupSemantics* _GroupState::makeGroup(QWidget* content) {
    group_ = new ChoiceGroupSemantics(groupLabel(), radio(), args_.invalid, args_.question.required, content);
    return group_;
}

void _GroupState::configureItem(int index, int tab, std::optional<int> selected) {
    ItsmChoiceItem* item = items_[index];
    ChoiceItemConfig config;
    config.node = roving_.node(index);
    config.tabStop = index == tab;
    config.role = role();
    config.label = optionLabel(index);
    config.hint = optionHint(index);
    config.enabled = optionEnabled(index);
    config.checked = role() == ChoiceRole::checkbox ? optionChosen(index) : selected == index;
    config.onSelect = [this, index] { select(index); };
    config.onMove = [this, index](int step) { move(index, step); };
    config.onEdge = [this](bool end) { edge(end); };
    config.onSubmit = args_.onSubmit;
    config.builder = item->config().builder;
    item->configure(std::move(config));
}

void _GroupState::refresh() {
    beforeRefresh();
    const int tab = tabIndex();
    const std::optional<int> selected = selectedIndex();
    for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
        configureItem(i, tab, selected);
        if (QWidget* visual = items_[i]->visual()) refreshVisual(i, visual);
    }
    if (group_ != nullptr) {
        group_->setInvalid(args_.invalid);
        group_->setAccessibleName(groupLabel());
    }
    refreshExtras();
}

// --- StarRatingField ---------------------------------------------------------------------------

StarRatingField::StarRatingField(QuestionFieldArgs args, QWidget* parent) : _GroupState(std::move(args), parent) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const ItsmTypography& type = *theme->typography;
    QVBoxLayout* layout = column(this);
    makeItems();
    auto* row = new StarRow(max());
    for (ItsmChoiceItem* item : items_) row->add(item);
    layout->addWidget(makeGroup(row));
    layout->addSpacing(4);
    start_ = new ItsmTextLabel(QStringLiteral("Poor"), type.caption, c.textSecondary);
    centre_ = new ItsmTextLabel(QString(), type.captionStrong, c.textPrimary);
    end_ = new ItsmTextLabel(QStringLiteral("Excellent"), type.caption, c.textSecondary);
    layout->addWidget(captionRow(start_, centre_, end_));
    if (args_.question.commentMaxLength) {
        layout->addSpacing(12);
        prompt_ = silent(new ItsmTextLabel(commentPrompt(), type.bodySmallStrong, c.textPrimary));
        layout->addWidget(prompt_);
        layout->addSpacing(2);
        layout->addWidget(silent(new ItsmTextLabel(QStringLiteral("Optional"), type.caption, c.textSecondary)));
        layout->addSpacing(6);
        ItsmTextAreaOptions options;
        options.hintText = args_.question.commentPlaceholder.value_or(QStringLiteral("Add a comment…"));
        options.maxRunes = *args_.question.commentMaxLength;
        options.minLines = 2;
        options.maxLines = 6;
        options.semanticLabel = commentPrompt() + QStringLiteral(" Optional");
        comment_ = new ItsmTextArea(current().comment.value_or(QString()), options);
        comment_->setOnChanged([this](const QString& text) { send(AnswerValue{current().withComment(text)}); });
        comment_->setOnSubmit([this] {
            if (args_.onSubmit) args_.onSubmit();
        });
        layout->addWidget(comment_);
    }
    refresh();
    attachFocus();
}

int StarRatingField::max() const { return args_.question.maxStars.value_or(5); }

RatingAnswer StarRatingField::current() const {
    const auto* rating = valueAs<RatingAnswer>(args_.value);
    return rating != nullptr ? *rating : RatingAnswer{};
}

std::optional<int> StarRatingField::rating() const { return current().rating; }

std::optional<int> StarRatingField::selectedIndex() const {
    const auto r = rating();
    if (!r) return std::nullopt;
    return *r - 1;
}

bool StarRatingField::filled(int index) const { return index < rating().value_or(0); }

std::optional<QString> StarRatingField::wordFor(int stars) const {
    static const QString kWords[] = {QStringLiteral("Poor"), QStringLiteral("Fair"), QStringLiteral("Okay"), QStringLiteral("Good"),
                                     QStringLiteral("Excellent")};
    if (max() == 5 && stars >= 1 && stars <= 5) return kWords[stars - 1];
    if (stars == 1) return kWords[0];
    if (stars == max()) return kWords[4];
    return std::nullopt;
}

QString StarRatingField::centreText() const {
    const auto r = rating();
    if (!r) return {};
    QString text = QString::number(*r) + QStringLiteral(" of ") + QString::number(max());
    if (const auto word = wordFor(*r)) text += QStringLiteral(" · ") + *word;
    return text;
}

QString StarRatingField::commentPrompt() const {
    const auto r = rating();
    return !r || *r * 5 > max() * 3 ? QStringLiteral("What went well?") : QStringLiteral("What could we do better?");
}

int StarRatingField::cellSize(int width, int max) {
    const double cell = std::clamp((width + 6 - (max - 1) * 4) / static_cast<double>(max), 24.0, 44.0);
    return static_cast<int>(std::floor(cell));
}

QString StarRatingField::groupLabel() const { return args_.question.prompt + QStringLiteral(", rating 1 to ") + QString::number(max()); }

QString StarRatingField::optionLabel(int index) const {
    const int stars = index + 1;
    QString label = stars == 1 ? QStringLiteral("1 star") : QString::number(stars) + QStringLiteral(" stars");
    if (const auto word = wordFor(stars)) label += QStringLiteral(", ") + *word;
    return label;
}

QWidget* StarRatingField::buildVisual(int index, const ChoiceItemState& state) { return new StarCell(state, filled(index)); }

std::optional<AnswerValue> StarRatingField::answerFor(int index) const { return AnswerValue{current().withRating(index + 1)}; }

void StarRatingField::move(int from, int step) { focusAndAnswer(std::clamp(from + step, 0, max() - 1)); }

void StarRatingField::refreshVisual(int index, QWidget* visual) {
    auto* cell = static_cast<StarCell*>(visual);
    cell->setFilled(filled(index));
    cell->setInvalid(args_.invalid);
}

void StarRatingField::refreshExtras() {
    if (centre_ == nullptr) return;
    centre_->setText(centreText());
    if (comment_ != nullptr) {
        prompt_->setText(commentPrompt());
        comment_->setText(current().comment.value_or(QString()));
        const QString label = commentPrompt() + QStringLiteral(" Optional");
        comment_->setAccessibleName(label);
        comment_->editor()->setAccessibleName(label);
    }
}

// --- YesNoField --------------------------------------------------------------------------------

YesNoField::YesNoField(QuestionFieldArgs args, QWidget* parent) : _GroupState(std::move(args), parent) {
    QVBoxLayout* layout = column(this);
    makeItems();
    auto* row = new EqualRow(8, 48);
    for (ItsmChoiceItem* item : items_) row->add(item);
    layout->addWidget(makeGroup(row));
    refresh();
    attachFocus();
}

std::optional<int> YesNoField::selectedIndex() const {
    const auto* answer = valueAs<BoolAnswer>(args_.value);
    if (answer == nullptr) return std::nullopt;
    return answer->value ? 0 : 1;
}

QString YesNoField::optionLabel(int index) const {
    const Question& q = args_.question;
    return index == 0 ? q.yesLabel.value_or(QStringLiteral("Yes")) : q.noLabel.value_or(QStringLiteral("No"));
}

QWidget* YesNoField::buildVisual(int index, const ChoiceItemState& state) {
    return new AnswerTile(AnswerTile::Kind::yesNo, state, optionLabel(index));
}

std::optional<AnswerValue> YesNoField::answerFor(int index) const { return AnswerValue{BoolAnswer{index == 0}}; }

void YesNoField::refreshVisual(int, QWidget* visual) { static_cast<AnswerTile*>(visual)->setInvalid(args_.invalid); }

// --- SingleChoiceField -------------------------------------------------------------------------

namespace {

std::optional<int> optionIndexOf(const Question& question, const std::optional<AnswerValue>& value) {
    const auto* choice = valueAs<ChoiceAnswer>(value);
    if (choice == nullptr) return std::nullopt;
    for (std::size_t i = 0; i < question.options.size(); ++i)
        if (question.options[i].id == choice->optionId) return static_cast<int>(i);
    return std::nullopt;
}

}  // namespace

SingleChoiceField::SingleChoiceField(QuestionFieldArgs args, QWidget* parent) : _GroupState(std::move(args), parent) {
    QVBoxLayout* layout = column(this);
    makeItems();
    auto* options = new QWidget;
    QVBoxLayout* list = column(options, 6);
    for (ItsmChoiceItem* item : items_) list->addWidget(item);
    layout->addWidget(makeGroup(options));
    refresh();
    attachFocus();
}

int SingleChoiceField::count() const { return static_cast<int>(args_.question.options.size()); }
std::optional<int> SingleChoiceField::selectedIndex() const { return optionIndexOf(args_.question, args_.value); }
QString SingleChoiceField::optionLabel(int index) const { return args_.question.options[index].label; }

QWidget* SingleChoiceField::buildVisual(int index, const ChoiceItemState& state) {
    return new OptionBox(state, new RadioMark(state.selected), optionLabel(index), false, args_.invalid);
}

std::optional<AnswerValue> SingleChoiceField::answerFor(int index) const {
    return AnswerValue{ChoiceAnswer{args_.question.options[index].id}};
}

void SingleChoiceField::refreshVisual(int, QWidget* visual) { static_cast<OptionBox*>(visual)->setInvalid(args_.invalid); }

// --- MultipleChoiceField -----------------------------------------------------------------------

MultipleChoiceField::MultipleChoiceField(QuestionFieldArgs args, QWidget* parent) : _GroupState(std::move(args), parent) {
    QVBoxLayout* layout = column(this);
    helper_ = new ItsmMetaRow(nullptr, helperFor(args_.question));
    layout->addWidget(helper_);
    layout->addSpacing(8);
    makeItems();
    auto* options = new QWidget;
    QVBoxLayout* list = column(options, 6);
    const int n = count();
    for (int i = 0; i < n; ++i) {
        if (i == n - 1 && n > 1 && exclusive(i)) {
            list->addSpacing(8 - 6);
            list->addWidget(new DividerLine);
            list->addSpacing(8 - 6);
        }
        list->addWidget(items_[i]);
    }
    layout->addWidget(makeGroup(options));
    counter_ = new ItsmMetaRow(nullptr, QString());
    counter_->setContentsMargins(0, 8, 0, 0);  // no gap while the counter is hidden
    layout->addWidget(counter_);
    refresh();
    attachFocus();
}

QString MultipleChoiceField::helperFor(const Question& question) {
    const std::int64_t min = AnswerRules::minSelect(question);
    const std::int64_t max = AnswerRules::maxSelect(question);
    std::int64_t regular = 0;
    for (const ChoiceOption& option : question.options)
        if (!option.exclusive.value_or(false)) ++regular;
    if (min > 1 && max < regular) return QStringLiteral("Select %1 to %2").arg(min).arg(max);
    if (min > 1) return QStringLiteral("Select at least %1").arg(min);
    if (max < regular) return QStringLiteral("Select up to %1").arg(max);
    return QStringLiteral("Select all that apply");
}

int MultipleChoiceField::count() const { return static_cast<int>(args_.question.options.size()); }
bool MultipleChoiceField::exclusive(int index) const { return args_.question.options[index].exclusive.value_or(false); }

int MultipleChoiceField::regularCount() const {
    int regular = 0;
    for (int i = 0; i < count(); ++i)
        if (!exclusive(i)) ++regular;
    return regular;
}

std::vector<QString> MultipleChoiceField::chosen() const {
    const auto* answer = valueAs<MultiChoiceAnswer>(args_.value);
    return answer != nullptr ? answer->optionIds : std::vector<QString>{};
}

std::optional<int> MultipleChoiceField::selectedIndex() const {
    const auto ids = chosen();
    if (ids.empty()) return std::nullopt;
    for (int i = 0; i < count(); ++i)
        if (args_.question.options[i].id == ids.front()) return i;
    return std::nullopt;
}

bool MultipleChoiceField::atLimit() const {
    const std::int64_t max = AnswerRules::maxSelect(args_.question);
    return static_cast<std::int64_t>(chosen().size()) >= max && max < regularCount();
}

void MultipleChoiceField::beforeRefresh() {
    const std::vector<QString> ids = chosen();
    chosenNow_ = QSet<QString>(ids.begin(), ids.end());
    atLimitNow_ = atLimit();
}

bool MultipleChoiceField::optionChosen(int index) const { return chosenNow_.contains(args_.question.options[index].id); }

bool MultipleChoiceField::optionEnabled(int index) const { return optionChosen(index) || exclusive(index) || !atLimitNow_; }

std::optional<QString> MultipleChoiceField::optionHint(int index) const {
    if (!exclusive(index) || optionChosen(index)) return std::nullopt;
    // Another option is chosen (this one is not).
    if (!chosenNow_.isEmpty()) return QStringLiteral("Clears the other choices");
    return std::nullopt;
}

std::optional<QString> MultipleChoiceField::counterText() const {
    const auto ids = chosen();
    if (ids.empty()) return std::nullopt;
    for (int i = count() - 1; i >= 0; --i) {
        if (!exclusive(i)) continue;
        if (std::find(ids.begin(), ids.end(), args_.question.options[i].id) != ids.end()) return std::nullopt;
        break;
    }
    const std::int64_t max = AnswerRules::maxSelect(args_.question);
    if (max < regularCount()) return QStringLiteral("%1 / %2 selected").arg(ids.size()).arg(max);
    return QStringLiteral("%1 selected").arg(ids.size());
}

void MultipleChoiceField::_toggle(int index) {
    const Question& q = args_.question;
    std::set<QString> set;
    for (const QString& id : chosen()) set.insert(id);
    const QString& id = q.options[index].id;
    if (exclusive(index)) {
        const bool had = set.count(id) > 0;
        set.clear();
        if (!had) set.insert(id);
    } else {
        for (const ChoiceOption& option : q.options)
            if (option.exclusive.value_or(false)) set.erase(option.id);
        if (set.count(id) > 0) {
            set.erase(id);
        } else if (static_cast<std::int64_t>(set.size()) < AnswerRules::maxSelect(q)) {
            set.insert(id);
        }
    }
    MultiChoiceAnswer answer;
    for (const ChoiceOption& option : q.options)
        if (set.count(option.id) > 0) answer.optionIds.push_back(option.id);
    send(AnswerValue{answer});
}

QString MultipleChoiceField::optionLabel(int index) const { return args_.question.options[index].label; }

QWidget* MultipleChoiceField::buildVisual(int index, const ChoiceItemState& state) {
    QWidget* mark = exclusive(index) ? static_cast<QWidget*>(new RadioMark(state.selected)) : new CheckMark(state.selected);
    return new OptionBox(state, mark, optionLabel(index), true, args_.invalid);
}

void MultipleChoiceField::move(int from, int step) { roving_.focus(wrapped(from + step, count())); }
void MultipleChoiceField::edge(bool end) { roving_.focus(end ? count() - 1 : 0); }

void MultipleChoiceField::refreshVisual(int, QWidget* visual) { static_cast<OptionBox*>(visual)->setInvalid(args_.invalid); }

void MultipleChoiceField::refreshExtras() {
    if (counter_ == nullptr) return;
    helper_->label()->setText(helperFor(args_.question));
    const auto text = counterText();
    counter_->label()->setText(text.value_or(QString()));
    counter_->setVisible(text.has_value());
}

// --- ScaleField --------------------------------------------------------------------------------

ScaleField::ScaleField(QuestionFieldArgs args, QWidget* parent) : _GroupState(std::move(args), parent) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QVBoxLayout* layout = column(this);
    makeItems();
    auto* bar = new ScaleBar;
    for (ItsmChoiceItem* item : items_) bar->add(item);
    layout->addWidget(makeGroup(bar));
    layout->addSpacing(6);
    auto* low = new ItsmTextLabel(QStringLiteral("0 · ") + lowLabel(), theme->typography->caption, theme->colors->textSecondary);
    auto* high = new ItsmTextLabel(QStringLiteral("10 · ") + highLabel(), theme->typography->caption, theme->colors->textSecondary);
    auto* captions = silent(new QWidget);
    auto* row = new QHBoxLayout(captions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    low->setAlignment(Qt::AlignLeading);
    high->setAlignment(Qt::AlignTrailing);
    row->addWidget(low, 1, Qt::AlignTop);
    row->addWidget(high, 1, Qt::AlignTop);
    layout->addWidget(captions);
    refresh();
    attachFocus();
}

QString ScaleField::lowLabel() const { return args_.question.lowLabel.value_or(QStringLiteral("Not likely")); }
QString ScaleField::highLabel() const { return args_.question.highLabel.value_or(QStringLiteral("Very likely")); }

std::optional<int> ScaleField::selectedIndex() const {
    const auto* answer = valueAs<ScaleAnswer>(args_.value);
    if (answer == nullptr || answer->value < 0 || answer->value > 10) return std::nullopt;
    return answer->value;
}

QString ScaleField::groupLabel() const { return args_.question.prompt + QStringLiteral(", 0 to 10"); }

QString ScaleField::optionLabel(int index) const {
    if (index == 0) return QStringLiteral("0, ") + lowLabel();
    if (index == 10) return QStringLiteral("10, ") + highLabel();
    return QString::number(index);
}

QWidget* ScaleField::buildVisual(int index, const ChoiceItemState& state) { return new ScaleCell(state, index); }
std::optional<AnswerValue> ScaleField::answerFor(int index) const { return AnswerValue{ScaleAnswer{index}}; }
void ScaleField::move(int from, int step) { focusAndAnswer(std::clamp(from + step, 0, 10)); }

void ScaleField::refreshVisual(int, QWidget*) {
    for (QWidget* at = items_.front()->parentWidget(); at != nullptr; at = at->parentWidget())
        if (auto* bar = dynamic_cast<ScaleBar*>(at)) return bar->setInvalid(args_.invalid);
}

// --- LikertField -------------------------------------------------------------------------------

LikertField::LikertField(QuestionFieldArgs args, QWidget* parent) : _GroupState(std::move(args), parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QVBoxLayout* layout = column(this);
    auto* holder = new QWidget;
    column(holder);
    layout->addWidget(makeGroup(holder));
    // The card's inner width until the first layout says otherwise.
    arrange(fitsAt(kFirstWidth));
    attachFocus();
}

bool LikertField::fitsInRow(const Question& question, double textScale, const ItsmTextStyle& labelStyle, double width) {
    const int n = static_cast<int>(question.options.size());
    if (n >= 8 || n <= 0) return false;
    if (14 * textScale >= 14 * 1.3) return false;
    const QFontMetricsF metrics(labelStyle.font(textScale));
    const double limit = (width - (n - 1) * 4) / n - 10;
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    for (const ChoiceOption& option : question.options)
        for (const QString& word : option.label.split(kSpaces, Qt::SkipEmptyParts))
            if (metrics.horizontalAdvance(word) > limit) return false;
    return true;
}

bool LikertField::fitsAt(int width) const {
    const std::optional<AppearanceState> media = ItsmMedia::of(this);
    return fitsInRow(args_.question, media ? media->textScale : 1.0, ItsmTheme::of(this)->typography->caption, width);
}

int LikertField::count() const { return static_cast<int>(args_.question.options.size()); }
std::optional<int> LikertField::selectedIndex() const { return optionIndexOf(args_.question, args_.value); }
QString LikertField::optionLabel(int index) const { return args_.question.options[index].label; }

QWidget* LikertField::buildVisual(int index, const ChoiceItemState& state) {
    if (row_) return new AnswerTile(AnswerTile::Kind::likert, state, optionLabel(index));
    return new OptionBox(state, new RadioMark(state.selected), optionLabel(index), true, args_.invalid);
}

std::optional<AnswerValue> LikertField::answerFor(int index) const { return AnswerValue{ChoiceAnswer{args_.question.options[index].id}}; }

void LikertField::refreshVisual(int, QWidget* visual) {
    if (auto* tile = dynamic_cast<AnswerTile*>(visual)) tile->setInvalid(args_.invalid);
    if (auto* box = dynamic_cast<OptionBox*>(visual)) box->setInvalid(args_.invalid);
}

void LikertField::arrange(bool row) {
    // Fresh option rows with visuals of the new kind; the roving nodes move to them, focus stays.
    std::optional<int> focused;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->hasFocus()) focused = static_cast<int>(i);
    row_ = row;
    QWidget* holder = group_->layout()->itemAt(0)->widget();
    delete rowBox_;
    delete columnBox_;
    rowBox_ = nullptr;
    columnBox_ = nullptr;
    items_.clear();
    makeItems();
    if (row_) {
        auto* box = new EqualRow(4, 72);
        for (ItsmChoiceItem* item : items_) box->add(item);
        rowBox_ = box;
    } else {
        columnBox_ = new QWidget;
        QVBoxLayout* list = column(columnBox_, 6);
        for (ItsmChoiceItem* item : items_) list->addWidget(item);
    }
    holder->layout()->addWidget(row_ ? rowBox_ : columnBox_);
    refresh();
    if (focused) roving_.focus(*focused);
    updateGeometry();
}

int LikertField::heightForWidth(int width) const {
    if (fitsAt(width) == row_) return layout()->totalHeightForWidth(width);
    // The other arrangement: as tall as its tallest tile, or its stacked boxes.
    const int n = count();
    if (fitsAt(width)) return 72;
    return n * 36 + std::max(0, n - 1) * 6;
}

void LikertField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool row = fitsAt(width());
    if (row == row_) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            const bool now = fitsAt(width());
            if (now != row_) arrange(now);
        },
        Qt::QueuedConnection);
}

// --- OpenTextField -----------------------------------------------------------------------------

OpenTextField::OpenTextField(QuestionFieldArgs args, QWidget* parent) : _QuestionFieldState(std::move(args), parent) {
    const Question& q = args_.question;
    QVBoxLayout* layout = column(this);
    required_ = silent(new ItsmMetaRow(nullptr, q.required ? QStringLiteral("Required") : QStringLiteral("Optional")));
    layout->addWidget(required_);
    layout->addSpacing(6);
    ItsmTextAreaOptions options;
    options.hintText = q.placeholder.value_or(QString());
    options.maxRunes = maxLength();
    options.minLines = 4;
    options.maxLines = 8;
    options.error = args_.invalid;
    options.semanticLabel = q.prompt + (q.required ? QStringLiteral(" Required") : QStringLiteral(" Optional"));
    area_ = new ItsmTextArea(text(), options);
    area_->setOnChanged([this](const QString& value) { send(AnswerValue{TextAnswer{value}}); });
    area_->setOnSubmit([this] {
        if (args_.onSubmit) args_.onSubmit();
    });
    layout->addWidget(area_);
    layout->addSpacing(12);
    counter_ = silent(new ItsmMetaRow(nullptr, counterText(), true));
    counterNode_ = new SemanticsLabel(counter_);
    layout->addWidget(counterNode_);
    refresh();
    attachFocus();
}

int OpenTextField::maxLength() const { return args_.question.maxLength.value_or(2000); }

QString OpenTextField::text() const {
    const auto* answer = valueAs<TextAnswer>(args_.value);
    return answer != nullptr ? answer->text : QString();
}

namespace {
qsizetype runes(const QString& text) { return static_cast<qsizetype>(text.toUcs4().size()); }
}  // namespace

QString OpenTextField::counterText() const { return QStringLiteral("%1 / %2").arg(runes(text())).arg(maxLength()); }
QString OpenTextField::spokenCounter() const { return QStringLiteral("%1 of %2 characters").arg(runes(text())).arg(maxLength()); }

void OpenTextField::_focusEntry() { area_->editor()->setFocus(Qt::OtherFocusReason); }

void OpenTextField::refresh() {
    area_->setText(text());
    area_->setError(args_.invalid);
    counter_->label()->setText(counterText());
    counterNode_->setAccessibleName(spokenCounter());
}

// --- QuestionField -----------------------------------------------------------------------------

QuestionField::QuestionField(QuestionFieldArgs args, QWidget* parent) : QWidget(parent) {
    column(this);
    field_ = build(std::move(args));
    layout()->addWidget(field_);
}

_QuestionFieldState* QuestionField::build(QuestionFieldArgs args) {
    switch (args.question.qtype) {
        case QuestionType::star: return new StarRatingField(std::move(args));
        case QuestionType::yesNo: return new YesNoField(std::move(args));
        case QuestionType::single: return new SingleChoiceField(std::move(args));
        case QuestionType::multiple: return new MultipleChoiceField(std::move(args));
        case QuestionType::scale0to10: return new ScaleField(std::move(args));
        case QuestionType::likert: return new LikertField(std::move(args));
        case QuestionType::openText: return new OpenTextField(std::move(args));
    }
    return new OpenTextField(std::move(args));
}

void QuestionField::setArgs(QuestionFieldArgs args) {
    const Question& now = field_->args().question;
    if (args.question.id == now.id && args.question.qtype == now.qtype && args.question == now) {
        field_->setArgs(std::move(args));
        return;
    }
    delete field_;
    field_ = build(std::move(args));
    layout()->addWidget(field_);
}

// --- QuestionProgress --------------------------------------------------------------------------

class QuestionProgress::Bar : public QWidget {
public:
    explicit Bar(const QuestionProgress* owner) : owner_(owner) {
        setFixedHeight(kBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        silent(this);
    }
    std::vector<std::pair<QRectF, bool>> segments() const {
        std::vector<std::pair<QRectF, bool>> out;
        const QRectF box(QPointF(0, 0), QSizeF(size()));
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        if (owner_->continuous()) {
            out.emplace_back(box, false);
            const double w = box.width() * owner_->fraction();
            out.emplace_back(QRectF(rtl ? box.width() - w : 0, 0, w, box.height()), true);
            return out;
        }
        const int n = owner_->count();
        const double w = (box.width() - (n - 1) * kSegmentGap) / n;
        for (int k = 0; k < n; ++k) {
            const double x = k * (w + kSegmentGap);
            out.emplace_back(QRectF(rtl ? box.width() - x - w : x, 0, w, box.height()), k <= owner_->index());
        }
        return out;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmColors& c = *ItsmTheme::of(this)->colors;
        const bool contrast = c.variant == ItsmVariant::highContrast;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const auto& [rect, filled] : segments()) {
            if (filled) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(c.accent);
                painter.drawRoundedRect(rect, 2, 2);
            } else if (contrast) {
                painter.setPen(QPen(c.textSecondary, 1));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
            } else {
                painter.setPen(Qt::NoPen);
                painter.setBrush(c.strokeStrong);
                painter.drawRoundedRect(rect, 2, 2);
            }
        }
    }

private:
    const QuestionProgress* owner_;
};

QuestionProgress::QuestionProgress(int index, int count, QWidget* parent)
    : QWidget(parent), index_(std::clamp(index, 0, std::max(0, count - 1))), count_(std::max(1, count)) {
    installFieldAccessible();
    const ItsmThemePtr theme = ItsmTheme::of(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    label_ = new ItsmTextLabel(QStringLiteral("Question %1 of %2").arg(index_ + 1).arg(count_), theme->typography->captionStrong,
                               theme->colors->textSecondary);
    label_->setWrap(false);
    label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    bar_ = new Bar(this);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addWidget(bar_, 1, Qt::AlignVCenter);
}

double QuestionProgress::fraction() const { return static_cast<double>(index_ + 1) / count_; }

std::vector<std::pair<QRectF, bool>> QuestionProgress::segments() const {
    std::vector<std::pair<QRectF, bool>> out = bar_->segments();
    const QPointF at = bar_->pos();
    for (auto& [rect, filled] : out) rect.translate(at);
    return out;
}
