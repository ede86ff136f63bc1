#pragma once
// The control that answers one question of a poll or quiz: `QuestionField` picks one of seven
// fields by the question's type. Fields keep no answer: they draw the value the card passes in
// and report every user change as a whole new answer. Updating a field with the same question
// keeps its widgets (and keyboard focus); another question builds a fresh field.
// `QuestionProgress` is the "Question i of n" row with its bar; `AnswerFocus` is the card's
// handle for moving keyboard focus into whichever field is shown now.

#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/itsm/model/answers.h"
#include "app/itsm/ui/foundation/choice.h"
#include "app/itsm/ui/theme/itsm_typography.h"

class ItsmMetaRow;
class ItsmTextArea;
class ItsmTextLabel;

class AnswerFocus {
public:
    using Entry = std::shared_ptr<const std::function<void()>>;

    // Runs the attached field's focus entry; false (and nothing happens) when none is attached.
    bool focus() const;
    bool attached() const { return entry_ != nullptr; }
    void _attach(Entry entry) { entry_ = std::move(entry); }
    // Empties the slot only when it still holds `entry`: a field going away after a newer one
    // attached never detaches the newer one.
    void _detach(const Entry& entry);

private:
    Entry entry_;
};

struct QuestionFieldArgs {
    Question question;
    std::optional<AnswerValue> value;
    std::function<void(const AnswerValue&)> onChanged;
    std::function<void()> onSubmit;  // Enter on an option, Ctrl+Enter in a text area
    bool invalid = false;
    std::shared_ptr<AnswerFocus> answerFocus;
};

// What every field shares: its arguments and its place in the answer focus.
class _QuestionFieldState : public QWidget {
public:
    ~_QuestionFieldState() override;
    const QuestionFieldArgs& args() const { return args_; }
    // New value, flag or callbacks for the same question: updated in place.
    void setArgs(QuestionFieldArgs args);
    // Gives the field keyboard focus (what the answer focus runs).
    virtual void _focusEntry() = 0;

protected:
    explicit _QuestionFieldState(QuestionFieldArgs args, QWidget* parent);
    // Draws the present arguments.
    virtual void refresh() = 0;
    void send(const AnswerValue& value) const;
    // Attaches the focus entry to the arguments' answer focus (call once the field is built).
    void attachFocus();

    QuestionFieldArgs args_;

private:
    AnswerFocus::Entry entry_;
};

// The six option fields: one `ItsmChoiceItem` per option in a roving focus group.
class _GroupState : public _QuestionFieldState {
public:
    ~_GroupState() override;
    virtual int count() const = 0;
    // The option the value designates, if any.
    virtual std::optional<int> selectedIndex() const = 0;
    // The option that takes part in Tab traversal.
    int tabIndex() const;
    void _focusEntry() override;
    // The option rows in option order.
    const std::vector<ItsmChoiceItem*>& items() const { return items_; }
    ChoiceGroupSemantics* group() const { return group_; }

protected:
    _GroupState(QuestionFieldArgs args, QWidget* parent);
    virtual QString groupLabel() const { return args_.question.prompt; }
    virtual bool radio() const { return true; }
    virtual QString optionLabel(int index) const = 0;
    virtual std::optional<QString> optionHint(int) const { return std::nullopt; }
    virtual bool optionEnabled(int) const { return true; }
    virtual ChoiceRole role() const { return ChoiceRole::radio; }
    virtual QWidget* buildVisual(int index, const ChoiceItemState& state) = 0;
    // The answer an option stands for (none for multiple choice, which toggles).
    virtual std::optional<AnswerValue> answerFor(int) const { return std::nullopt; }
    // Key handling; the defaults wrap around and answer.
    virtual void select(int index);
    virtual void move(int from, int step);
    virtual void edge(bool end);
    // Brings each option's visual up to the arguments (fill, invalid look).
    virtual void refreshVisual(int, QWidget*) {}
    virtual void refreshExtras() {}
    // Reads what every option's row needs once per refresh, so a refresh stays linear in the options.
    virtual void beforeRefresh() {}
    // Checked as a checkbox (multiple choice).
    virtual bool optionChosen(int) const { return false; }

    void focusAndAnswer(int index);
    // Makes the option rows (call from the field's constructor, then lay them out).
    void makeItems();
    // Wraps the field's content in the group node; returns it for the field's layout.
    ChoiceGroupSemantics* makeGroup(QWidget* content);
    void refresh() final;

    RovingFocus roving_;
    std::vector<ItsmChoiceItem*> items_;
    ChoiceGroupSemantics* group_ = nullptr;

private:
    void configureItem(int index, int tab, std::optional<int> selected);
};

class StarRatingField : public _GroupState {
public:
    StarRatingField(QuestionFieldArgs args, QWidget* parent = nullptr);
    int count() const override { return max(); }
    std::optional<int> selectedIndex() const override;
    // The question's maximum stars, 5 when absent.
    int max() const;
    std::optional<int> rating() const;
    // "Poor" … "Excellent" for the stars that carry a word (1-based), else none.
    std::optional<QString> wordFor(int stars) const;
    // "<rating> of <max>" and " · <word>"; empty without a rating.
    QString centreText() const;
    // "What went well?" or "What could we do better?".
    QString commentPrompt() const;
    // The cell size for an available width.
    static int cellSize(int width, int max);
    ItsmTextLabel* centreLabel() const { return centre_; }
    ItsmTextLabel* startCaption() const { return start_; }
    ItsmTextLabel* endCaption() const { return end_; }
    ItsmTextLabel* promptLabel() const { return prompt_; }
    ItsmTextArea* commentArea() const { return comment_; }
    // Whether the star cell of `index` is drawn filled.
    bool filled(int index) const;

protected:
    QString groupLabel() const override;
    QString optionLabel(int index) const override;
    QWidget* buildVisual(int index, const ChoiceItemState& state) override;
    std::optional<AnswerValue> answerFor(int index) const override;
    void move(int from, int step) override;
    void refreshVisual(int index, QWidget* visual) override;
    void refreshExtras() override;

private:
    RatingAnswer current() const;
    ItsmTextLabel* start_ = nullptr;
    ItsmTextLabel* centre_ = nullptr;
    ItsmTextLabel* end_ = nullptr;
    ItsmTextLabel* prompt_ = nullptr;
    ItsmTextArea* comment_ = nullptr;
};

class YesNoField : public _GroupState {
public:
    YesNoField(QuestionFieldArgs args, QWidget* parent = nullptr);
    int count() const override { return 2; }
    std::optional<int> selectedIndex() const override;

protected:
    QString optionLabel(int index) const override;
    QWidget* buildVisual(int index, const ChoiceItemState& state) override;
    std::optional<AnswerValue> answerFor(int index) const override;
    void refreshVisual(int index, QWidget* visual) override;
};

class SingleChoiceField : public _GroupState {
public:
    SingleChoiceField(QuestionFieldArgs args, QWidget* parent = nullptr);
    int count() const override;
    std::optional<int> selectedIndex() const override;

protected:
    QString optionLabel(int index) const override;
    QWidget* buildVisual(int index, const ChoiceItemState& state) override;
    std::optional<AnswerValue> answerFor(int index) const override;
    void refreshVisual(int index, QWidget* visual) override;
};

class MultipleChoiceField : public _GroupState {
public:
    MultipleChoiceField(QuestionFieldArgs args, QWidget* parent = nullptr);
    // "Select <min> to <max>", "Select at least <min>", "Select up to <max>" or "Select all that apply".
    static QString helperFor(const Question& question);
    int count() const override;
    std::optional<int> selectedIndex() const override;
    bool atLimit() const;
    // "<count> / <max> selected" or "<count> selected"; none while hidden.
    std::optional<QString> counterText() const;
    ItsmMetaRow* helperRow() const { return helper_; }
    ItsmMetaRow* counterRow() const { return counter_; }
    void _toggle(int index);

protected:
    bool radio() const override { return false; }
    ChoiceRole role() const override { return ChoiceRole::checkbox; }
    QString optionLabel(int index) const override;
    std::optional<QString> optionHint(int index) const override;
    bool optionEnabled(int index) const override;
    QWidget* buildVisual(int index, const ChoiceItemState& state) override;
    void select(int index) override { _toggle(index); }
    void move(int from, int step) override;
    void edge(bool end) override;
    void refreshVisual(int index, QWidget* visual) override;
    void refreshExtras() override;
    void beforeRefresh() override;
    bool optionChosen(int index) const override;

private:
    std::vector<QString> chosen() const;
    bool exclusive(int index) const;
    int regularCount() const;
    // Read once per refresh.
    QSet<QString> chosenNow_;
    bool atLimitNow_ = false;
    ItsmMetaRow* helper_ = nullptr;
    ItsmMetaRow* counter_ = nullptr;
};

class ScaleField : public _GroupState {
public:
    ScaleField(QuestionFieldArgs args, QWidget* parent = nullptr);
    int count() const override { return 11; }
    std::optional<int> selectedIndex() const override;
    QString lowLabel() const;
    QString highLabel() const;

protected:
    QString groupLabel() const override;
    QString optionLabel(int index) const override;
    QWidget* buildVisual(int index, const ChoiceItemState& state) override;
    std::optional<AnswerValue> answerFor(int index) const override;
    void move(int from, int step) override;
    void refreshVisual(int index, QWidget* visual) override;
};

class LikertField : public _GroupState {
public:
    LikertField(QuestionFieldArgs args, QWidget* parent = nullptr);
    // Whether the options can stand side by side at `width` with text scale `textScale`.
    static bool fitsInRow(const Question& question, double textScale, const ItsmTextStyle& labelStyle, double width);
    int count() const override;
    std::optional<int> selectedIndex() const override;
    // Whether the options stand in a row now (else in a column).
    bool rowLayout() const { return row_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    QString optionLabel(int index) const override;
    QWidget* buildVisual(int index, const ChoiceItemState& state) override;
    std::optional<AnswerValue> answerFor(int index) const override;
    void refreshVisual(int index, QWidget* visual) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool fitsAt(int width) const;
    void arrange(bool row);
    QWidget* rowBox_ = nullptr;
    QWidget* columnBox_ = nullptr;
    bool row_ = false;
};

class OpenTextField : public _QuestionFieldState {
public:
    OpenTextField(QuestionFieldArgs args, QWidget* parent = nullptr);
    // The question's maximum length, 2000 when absent.
    int maxLength() const;
    QString text() const;
    QString counterText() const;  // "<n> / <max>"
    QString spokenCounter() const;  // "<n> of <max> characters"
    ItsmTextArea* textArea() const { return area_; }
    ItsmMetaRow* requiredRow() const { return required_; }
    ItsmMetaRow* counterRow() const { return counter_; }
    QWidget* counterNode() const { return counterNode_; }
    void _focusEntry() override;

protected:
    void refresh() override;

private:
    ItsmMetaRow* required_ = nullptr;
    ItsmTextArea* area_ = nullptr;
    ItsmMetaRow* counter_ = nullptr;
    QWidget* counterNode_ = nullptr;
};

class QuestionField : public QWidget {
public:
    explicit QuestionField(QuestionFieldArgs args, QWidget* parent = nullptr);
    // The same question (id and type) updates the field in place; another builds a new one.
    void setArgs(QuestionFieldArgs args);
    _QuestionFieldState* field() const { return field_; }

private:
    static _QuestionFieldState* build(QuestionFieldArgs args);
    _QuestionFieldState* field_ = nullptr;
};

class QuestionProgress : public QWidget {
public:
    QuestionProgress(int index, int count, QWidget* parent = nullptr);
    int index() const { return index_; }
    int count() const { return count_; }
    // One bar with a filled part over its start (more than 10 questions), else one segment each.
    bool continuous() const { return count_ > 10; }
    // The filled fraction of the continuous bar.
    double fraction() const;
    // The segments as drawn now, in order: their rectangles in this widget and whether filled.
    std::vector<std::pair<QRectF, bool>> segments() const;
    ItsmTextLabel* label() const { return label_; }

    static constexpr int kSegmentGap = 4;
    static constexpr int kBarHeight = 4;

private:
    class Bar;
    int index_;
    int count_;
    ItsmTextLabel* label_ = nullptr;
    Bar* bar_ = nullptr;
};
