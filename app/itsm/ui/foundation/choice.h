#pragma once
// Option groups: the option row `ItsmChoiceItem` (keyboard, pointer and accessibility of one
// option; the caller draws it), `RovingFocus` (one focus node per option, so a group is one Tab
// stop and the arrows move inside it), the group wrapper `ChoiceGroupSemantics`, and the
// standard visuals `OptionBox`, `RadioMark` and `CheckMark`. Nothing here keeps a selection: the
// caller passes whether an option is checked and reacts to the handlers.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/theme/itsm_theme.h"

class ItsmAutoDirText;

enum class ChoiceRole { radio, checkbox };

struct ChoiceItemState {
    bool selected = false;
    bool enabled = true;
    bool hovered = false;  // false while disabled
    bool pressed = false;  // false while disabled
    bool focused = false;  // the keyboard focus highlight is shown
    bool operator==(const ChoiceItemState&) const = default;
};

// A place in a focus order that a widget takes when it is built; focus requested before that
// waits for it.
class ItsmFocusNode {
public:
    void attach(QWidget* widget);
    void detach();
    QWidget* widget() const { return widget_; }
    void requestFocus();
    bool hasFocus() const { return widget_ != nullptr && widget_->hasFocus(); }
    // Heard when the attached widget gains focus.
    std::function<void()> onFocus;

private:
    QPointer<QWidget> widget_;
    bool focusWanted_ = false;
};

class RovingFocus {
public:
    RovingFocus() = default;
    RovingFocus(const RovingFocus&) = delete;
    RovingFocus& operator=(const RovingFocus&) = delete;
    ~RovingFocus() { dispose(); }

    // The node of option `index`, making the missing nodes up to it first.
    ItsmFocusNode* node(int index);
    void focus(int index);
    // Detaches and drops every node.
    void dispose();

    int size() const { return static_cast<int>(nodes_.size()); }
    // The option that last gained focus.
    std::optional<int> lastFocused() const { return lastFocused_; }

private:
    std::vector<std::unique_ptr<ItsmFocusNode>> nodes_;
    std::optional<int> lastFocused_;
};

// A visual that follows the option's state without being rebuilt.
class ChoiceVisual {
public:
    virtual ~ChoiceVisual() = default;
    virtual void setChoiceState(const ChoiceItemState& state) = 0;
};

struct ChoiceItemConfig {
    ItsmFocusNode* node = nullptr;
    bool tabStop = false;
    bool checked = false;
    ChoiceRole role = ChoiceRole::radio;
    QString label;
    std::optional<QString> hint;
    std::function<void()> onSelect;
    std::function<void(int)> onMove;   // -1 or +1
    std::function<void(bool)> onEdge;  // true for the end
    std::function<void()> onSubmit;    // may be absent
    bool enabled = true;
    // Draws the option; a visual that is a `ChoiceVisual` is told of state changes, any other
    // visual is built again.
    std::function<QWidget*(const ChoiceItemState&)> builder;
};

class ItsmChoiceItem : public QWidget {
public:
    explicit ItsmChoiceItem(ChoiceItemConfig config, QWidget* parent = nullptr);
    ~ItsmChoiceItem() override;

    // Takes a new configuration (the owner's rebuild).
    void configure(ChoiceItemConfig config);
    const ChoiceItemConfig& config() const { return config_; }
    ChoiceItemState state() const;
    QWidget* visual() const { return visual_; }

    // Calls the select handler when enabled.
    void _select();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply();
    void stateChanged();

    ChoiceItemConfig config_;
    QWidget* visual_ = nullptr;
    bool hovered_ = false;
    bool pressed_ = false;
    bool focusHighlight_ = false;
};

// One container for a group: its label, required flag, radio grouping and validity.
class ChoiceGroupSemantics : public QWidget {
public:
    ChoiceGroupSemantics(QString label, bool radio, bool invalid, bool required, QWidget* content, QWidget* parent = nullptr);
    QString label() const { return label_; }
    bool radio() const { return radio_; }
    bool invalid() const { return invalid_; }
    bool required() const { return required_; }
    void setInvalid(bool invalid) { invalid_ = invalid; }

private:
    QString label_;
    bool radio_;
    bool invalid_;
    bool required_;
};

class RadioMark : public QWidget {
public:
    explicit RadioMark(bool selected, int size = 20, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_;
};

class CheckMark : public QWidget {
public:
    explicit CheckMark(bool checked, QWidget* parent = nullptr);
    void setChecked(bool checked);
    bool checked() const { return checked_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool checked_;
};

// The tile of single-choice, multiple-choice and column-scale options.
class OptionBox : public QWidget, public ChoiceVisual {
public:
    // `mark` is a `RadioMark` or `CheckMark`; the box owns it.
    OptionBox(ChoiceItemState state, QWidget* mark, QString label, bool compact = false, bool invalid = false,
              QWidget* parent = nullptr);
    void setChoiceState(const ChoiceItemState& state) override;
    void setInvalid(bool invalid);
    const ChoiceItemState& choiceState() const { return state_; }
    ItsmAutoDirText* labelView() const { return label_; }
    QWidget* mark() const { return mark_; }
    bool compact() const { return compact_; }

    QColor targetFill() const;
    QColor targetBorder() const;

    static constexpr int kPaddingH = 12;
    static constexpr int kMarkGap = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void retarget();

    ChoiceItemState state_;
    QWidget* mark_;
    ItsmAutoDirText* label_;
    bool compact_;
    bool invalid_;
    ItsmTween<QColor> fill_;
    ItsmTween<QColor> border_;
    bool frameQueued_ = false;
};
