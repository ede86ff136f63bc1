#pragma once
// A poll: one question per page inside the card frame, with its progress, Back and Next, a check
// of each answer before moving on, a snooze on the first page, and after submitting a thanks view
// that closes the card by itself after a few seconds. The card's own draft is authoritative while
// it lives; every change of it is handed out through `onDraftChanged`. The card only calls its
// callbacks: it never waits for, or looks at, what the engine does with them.

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/itsm/agent/poll_submission.h"
#include "app/itsm/agent/snooze_options.h"
#include "app/itsm/model/answers.h"
#include "app/itsm/model/itsm_message.h"
#include "app/itsm/ui/foundation/markdown.h"

class AnswerFocus;
class FadeThroughSwitcher;
class InlineError;
class ItsmAutoDirText;
class ItsmButton;
class ItsmCard;
class ItsmCardController;
class ItsmIconButton;
class ItsmTextLabel;
class ItsmTheme;
class QuestionField;
class QuestionProgress;
class SnoozeMenuAnchor;
class TrustHeader;

struct PollCardInputs {
    ItsmMessage message;
    std::optional<AnswerDraft> draft;
    std::function<void(const AnswerDraft&)> onDraftChanged;
    std::function<void(const PollSubmission&)> onSubmit;
    std::function<void(const SnoozeOption&)> onSnooze;
    std::function<void()> onDismiss;
    std::function<void()> onFinish;
    std::function<void()> onOpenInbox;  // none inside the main window
    ItsmMarkdown::LinkHandler onLink;
    std::optional<QString> firstName;
    std::optional<QDateTime> submittedAt;  // submitted earlier in this run
    int queueCount = 1;
    std::optional<int> maxHeight;
    ItsmCardController* controller = nullptr;
    bool floating = true;
};

struct ThanksInputs {
    std::optional<QString> firstName;
    QString team;
    int answeredCount = 0;
    bool anonymous = false;
    QDateTime submittedAt;
    std::function<void()> onClose;
};

// The thanks view and its auto-close hold: 6 s (8 s under reduced motion) on the app's animation
// clock, whatever the platform's animation speed. It pauses while the pointer rests on the card,
// and, once any key was seen, while keyboard focus is inside the card; it resumes where it stopped.
class _ThanksBody : public QWidget {
public:
    explicit _ThanksBody(ThanksInputs inputs, QWidget* parent = nullptr);
    ~_ThanksBody() override;

    // The pointer rests on the card (the card tells).
    void setHovered(bool hovered);
    // 0 to 1: how much of the hold has run.
    double holdValue() const;
    // Hold time counted so far.
    std::chrono::milliseconds holdDone() const;
    bool holdRunning() const { return running_; }
    std::chrono::milliseconds holdDuration() const;
    bool closed() const { return closed_; }
    bool keyboardUsed() const { return keyboardUsed_; }

    QString heading() const;
    QString countLine() const;
    ItsmTextLabel* headingLabel() const { return heading_; }
    ItsmTextLabel* messageLabel() const { return message_; }
    ItsmTextLabel* countLabel() const { return count_; }
    ItsmButton* closeButton() const { return close_; }
    // The bar's fill width as drawn now (0 to 140).
    double barFill() const;

    void _update();
    void _onKey();

    static constexpr int kBarWidth = 140;
    static constexpr int kBarHeight = 4;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Bar;
    void run();
    void stop();
    void tick();
    void complete();
    void closeNow();
    bool focusInsideCard() const;

    ThanksInputs inputs_;
    ItsmTextLabel* heading_ = nullptr;
    ItsmTextLabel* message_ = nullptr;
    ItsmTextLabel* count_ = nullptr;
    ItsmButton* close_ = nullptr;
    Bar* bar_ = nullptr;
    bool hovered_ = false;
    bool closed_ = false;
    bool started_ = false;
    bool keyboardUsed_ = false;
    bool running_ = false;
    std::chrono::milliseconds done_{0};      // hold time counted until the last stop
    std::chrono::milliseconds runStart_{0};  // animation-clock instant of the last start
    int generation_ = 0;
    QMetaObject::Connection focusWatch_;
};

class PollCard : public QWidget {
public:
    explicit PollCard(PollCardInputs inputs, QWidget* parent = nullptr);
    ~PollCard() override;

    // The same campaign id and revision keep the card's draft, page and submit time (callbacks,
    // queue count, height limit and controller are taken); another reloads from the inputs.
    void setInputs(PollCardInputs inputs);
    const PollCardInputs& inputs() const { return inputs_; }

    const AnswerDraft& draft() const { return draft_; }
    std::optional<AnswerProblem> problem() const { return problem_; }
    std::optional<QDateTime> submittedAt() const { return submittedAt_; }
    int direction() const { return direction_; }
    bool moved() const { return moved_; }
    bool hovered() const { return hovered_; }
    bool canSnooze() const;
    int questionCount() const;
    int index() const { return draft_.questionIndex(); }

    ItsmCard* card() const { return card_; }
    TrustHeader* header() const { return header_; }
    SnoozeMenuAnchor* snoozeAnchor() const { return snooze_; }
    ItsmIconButton* closeButton() const { return close_; }
    ItsmAutoDirText* titleLabel() const { return title_; }
    QuestionProgress* progress() const { return progress_; }
    ItsmAutoDirText* promptLabel() const { return prompt_; }
    QuestionField* questionField() const { return field_; }
    InlineError* errorView() const { return error_; }
    ItsmButton* primaryButton() const { return primary_; }
    ItsmButton* backButton() const { return back_; }
    ItsmButton* remindButton() const { return remind_; }
    FadeThroughSwitcher* pageSwitcher() const { return switcher_; }
    // The box whose height follows the question block's, animated on page changes.
    QWidget* blockHeight() const { return height_; }
    _ThanksBody* thanks() const { return thanks_; }
    // The card's entry node: focus reaching it moves on into the answer control.
    QWidget* answerEntry() const;
    std::shared_ptr<AnswerFocus> answerFocus() const { return answerFocus_; }
    QString semanticLabel() const;

    void _answer(const AnswerValue& value);
    void _go(int index);
    void _nextOrSubmit();
    void _submit();
    void _forwardEntryFocus();

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    class Entry;
    const std::vector<Question>& questions() const;
    const Question& q() const;
    void reload();
    void setDraft(AnswerDraft draft);
    void rebuild();
    QWidget* buildPage();
    void showPage();
    QWidget* questionBlock();
    QWidget* buttons();
    void setProblem(std::optional<AnswerProblem> problem);
    void refreshField();
    void relayout();
    bool answerHasFocus() const;
    void afterFrame(std::function<void()> step);

    PollCardInputs inputs_;
    AnswerDraft draft_;
    std::optional<AnswerProblem> problem_;
    std::optional<QDateTime> submittedAt_;
    int direction_ = 1;
    bool moved_ = false;
    bool hovered_ = false;
    bool rebuildQueued_ = false;
    std::shared_ptr<const ItsmTheme> builtTheme_;  // the theme the card was last built with
    std::shared_ptr<AnswerFocus> answerFocus_;

    ItsmCard* card_ = nullptr;
    TrustHeader* header_ = nullptr;
    SnoozeMenuAnchor* snooze_ = nullptr;
    ItsmIconButton* close_ = nullptr;
    QWidget* page_ = nullptr;
    ItsmAutoDirText* title_ = nullptr;
    QuestionProgress* progress_ = nullptr;
    QWidget* progressSlot_ = nullptr;
    Entry* entry_ = nullptr;
    FadeThroughSwitcher* switcher_ = nullptr;
    QWidget* height_ = nullptr;  // the question block's animated height
    QWidget* buttonsSlot_ = nullptr;
    ItsmAutoDirText* prompt_ = nullptr;
    QuestionField* field_ = nullptr;
    QWidget* errorSlot_ = nullptr;
    InlineError* error_ = nullptr;
    ItsmButton* primary_ = nullptr;
    ItsmButton* back_ = nullptr;
    ItsmButton* remind_ = nullptr;
    _ThanksBody* thanks_ = nullptr;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
