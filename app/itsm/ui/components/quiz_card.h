#pragma once
// A timed quiz in the card frame: the intro with the rules and Start, the questions one per page
// under a countdown pill that turns to the caution look in the last minute, the sending row
// after a submit (or a time-out), and the graded result, which may offer another attempt.
// The countdown belongs to the engine (`QuizTimerController`): the card only listens to it,
// starts it, pauses it on submit and turns its expiry into one timed-out submission.

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/itsm/agent/quiz_submission.h"
#include "app/itsm/agent/snooze_options.h"
#include "app/itsm/model/answers.h"
#include "app/itsm/model/itsm_message.h"
#include "app/itsm/model/quiz_result.h"
#include "app/itsm/model/quiz_timer.h"
#include "app/itsm/ui/components/labelled_node.h"
#include "app/itsm/ui/foundation/markdown.h"

class AnswerFocus;
class FadeThroughSwitcher;
class InlineError;
class ItsmButton;
class ItsmCard;
class ItsmCardController;
class ItsmIconButton;
class ItsmMetaRow;
class QuestionField;
class QuestionProgress;
class QuizResultBand;
struct QuizResultValues;
class QuizReviewRow;
class QuizTimerPill;
class SnoozeMenuAnchor;
class StickyAckButton;
class TrustHeader;

using QuizPhase = QuizPhaseKind;

struct QuizCardInputs {
    ItsmMessage message;
    QuizTimerController* timer = nullptr;  // the engine's; may be replaced between updates
    QuizPhase phase = QuizPhase::intro;
    std::optional<AnswerDraft> draft;
    std::function<void(const AnswerDraft&)> onDraftChanged;
    std::function<void()> onStart;
    std::function<void(const QuizSubmission&)> onSubmit;
    std::optional<QuizResult> result;
    std::optional<int> timedOutAt;  // the question on screen when the time ran out
    std::function<void(const SnoozeOption&)> onSnooze;
    std::function<void()> onFinish;
    std::function<void()> onOpenInbox;  // none inside the main window
    ItsmMarkdown::LinkHandler onLink;
    int queueCount = 1;
    std::optional<int> maxHeight;
    ItsmCardController* controller = nullptr;
    bool floating = true;
    std::int64_t attempt = 1;
    std::optional<std::int64_t> attemptsUsed;  // with a result only
    bool retakeOffered = false;
    std::function<void()> onRetake;
    std::function<void()> onFinishWithoutPassing;
};

// The countdown in the header: "m:ss", the caution look under a minute. Assistive technology
// hears the time left once a minute (and once at "Less than a minute left"), not every second.
class QuizTimerPill : public LabelledNode {
public:
    explicit QuizTimerPill(std::int64_t secondsLeft, QWidget* parent = nullptr);
    void setSecondsLeft(std::int64_t secondsLeft);
    std::int64_t secondsLeft() const { return seconds_; }
    bool caution() const { return seconds_ < 60; }
    QString text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t seconds_;
};

// "Less than a minute left" on the caution fill above the question; silent (the pill speaks).
class _UnderAMinuteBand : public LabelledNode {
public:
    explicit _UnderAMinuteBand(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The hidden live node that speaks "Attempt 2 of 3" as a further attempt begins.
class _QuizAnnouncement : public LabelledNode {
public:
    using LabelledNode::LabelledNode;
};

class QuizCard : public QWidget {
public:
    explicit QuizCard(QuizCardInputs inputs, QWidget* parent = nullptr);
    ~QuizCard() override;

    // ---- the pure texts
    // "45 s", "5 min", "1 min 30 s".
    static QString formatLimit(std::chrono::seconds limit);
    // "4:59", "0:59", "60:00".
    static QString formatClock(std::int64_t seconds);
    // "Less than a minute left" under 60 s, else "<m> minute(s) left" with m rounded up.
    static QString spokenTimeLeft(std::int64_t seconds);
    // "Attempt <n>" or "Attempt <n> of <max>".
    static QString attemptLabel(std::int64_t n, std::optional<int> max);
    // The user's answer as text: option labels, the yes/no labels.
    static QString _answerText(const Question& question, const AnswerValue& answer);
    // The right answer as text, or none.
    static std::optional<QString> _correctText(const Question& question, const std::optional<QuizCorrectAnswer>& right);

    // New inputs from the host: the same campaign, revision and attempt keep the card's state;
    // otherwise it starts over. A new timer object is taken over either way.
    void setInputs(QuizCardInputs inputs);
    const QuizCardInputs& inputs() const { return inputs_; }

    // The phase on screen: result while a result is given and no retake was started.
    QuizPhase phase() const;
    QuizPhase statePhase() const { return phase_; }
    const AnswerDraft& draft() const { return draft_; }
    std::optional<AnswerProblem> problem() const { return problem_; }
    std::optional<int> timedOutAt() const { return timedOutAt_; }
    bool submitted() const { return submitted_; }
    bool retrying() const { return retrying_; }
    int direction() const { return direction_; }
    bool canSnooze() const;
    bool _offersRetake(const QuizResult& result) const;
    std::int64_t _used() const;
    QString _attemptText() const;
    QString _attemptAnnouncement(QuizPhase phase) const;
    std::int64_t secondsLeft() const;
    bool underAMinute() const;

    // ---- the parts as built now (null when the phase has none)
    ItsmCard* card() const { return card_; }
    TrustHeader* header() const { return header_; }
    SnoozeMenuAnchor* snoozeAnchor() const { return snooze_; }
    QuizTimerPill* pill() const { return pill_; }
    ItsmIconButton* closeButton() const { return close_; }
    _UnderAMinuteBand* underAMinuteBand() const { return band_; }
    QWidget* statsRow() const { return stats_; }
    ItsmMetaRow* deadlineRow() const { return deadline_; }
    QWidget* rulesNote() const { return rules_; }
    ItsmButton* primaryButton() const { return primary_; }  // Start, Done or Try again
    ItsmButton* remindButton() const { return remind_; }
    ItsmMetaRow* attemptRow() const { return attemptRow_; }
    QuestionProgress* progress() const { return progress_; }
    QuestionField* field() const { return field_; }
    InlineError* inlineError() const { return error_; }
    ItsmButton* backButton() const { return back_; }
    ItsmButton* nextButton() const { return next_; }
    ItsmMetaRow* sendingRow() const { return sending_; }
    QuizResultBand* resultBand() const { return resultBand_; }
    ItsmMetaRow* timeOutRow() const { return timeOutRow_; }
    ItsmMetaRow* noteRow() const { return noteRow_; }  // answers hidden, or the try-again note
    const std::vector<QuizReviewRow*>& reviewRows() const { return review_; }
    StickyAckButton* tryAgainButton() const { return tryAgain_; }
    StickyAckButton* finishWithoutPassingButton() const { return finishWithout_; }
    _QuizAnnouncement* announcement() const { return announcement_; }
    std::shared_ptr<AnswerFocus> answerFocus() const { return answerFocus_; }
    // The question pages' cross-switch.
    FadeThroughSwitcher* pageSwitcher() const { return switch_; }

    // ---- the steps (public for the tests that drive them)
    void _start();
    void _go(int index);
    void _answer(const AnswerValue& value);
    void _nextOrSubmit();
    void _submit(bool timedOut);
    void _tryAgain();

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    void resetFrom(const QuizCardInputs& in);
    void _attachTimer(QuizTimerController* timer);
    void detachTimer();
    QuizTimerController* liveTimer() const;
    void _onTick();
    void _submitIfExpired();
    void _setDraft(AnswerDraft draft);
    const RenderSpec& _spec() const { return inputs_.message.rendering; }
    QuizRetake _retake() const;
    const Question& _q() const;
    int questionCount() const;
    bool answerHasFocus() const;
    void afterFrame(std::function<void()> step);
    void focusAnswerLater();

    void rebuild();
    void clearParts();
    QWidget* _intro();
    QWidget* _inProgress();
    QWidget* _questionBlock();
    QWidget* _buttons();
    // Progress, question block and buttons of the page on screen, in place.
    void fillPage();
    QWidget* _submitting();
    QWidget* _result(const QuizResult& result);
    QWidget* _retryResult(const QuizResult& result, const QuizResultValues& values);
    ItsmMetaRow* timeOutRowFor(bool timedOut);
    void refreshTick();
    void refreshError();
    void refreshTimes();

    QuizCardInputs inputs_;
    QuizTimerController* timer_ = nullptr;
    std::weak_ptr<const void> timerLife_;
    int timerListener_ = -1;
    std::int64_t lastSecondsLeft_ = 0;

    QuizPhase phase_ = QuizPhase::intro;
    AnswerDraft draft_;
    std::optional<AnswerProblem> problem_;
    int direction_ = 1;
    bool moved_ = false;
    std::optional<int> timedOutAt_;
    bool submitted_ = false;
    bool retrying_ = false;
    std::shared_ptr<AnswerFocus> answerFocus_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    bool rebuildQueued_ = false;

    ItsmCard* card_ = nullptr;
    TrustHeader* header_ = nullptr;
    SnoozeMenuAnchor* snooze_ = nullptr;
    QuizTimerPill* pill_ = nullptr;
    ItsmIconButton* close_ = nullptr;
    _UnderAMinuteBand* band_ = nullptr;
    QWidget* bandHolder_ = nullptr;
    QWidget* stats_ = nullptr;
    ItsmMetaRow* deadline_ = nullptr;
    QWidget* rules_ = nullptr;
    ItsmButton* primary_ = nullptr;
    ItsmButton* remind_ = nullptr;
    ItsmMetaRow* attemptRow_ = nullptr;
    QuestionProgress* progress_ = nullptr;
    QuestionField* field_ = nullptr;
    QWidget* answerEntry_ = nullptr;
    InlineError* error_ = nullptr;
    QWidget* errorHolder_ = nullptr;
    ItsmButton* back_ = nullptr;
    ItsmButton* next_ = nullptr;
    ItsmMetaRow* sending_ = nullptr;
    QuizResultBand* resultBand_ = nullptr;
    ItsmMetaRow* timeOutRow_ = nullptr;
    ItsmMetaRow* noteRow_ = nullptr;
    std::vector<QuizReviewRow*> review_;
    StickyAckButton* tryAgain_ = nullptr;
    StickyAckButton* finishWithout_ = nullptr;
    _QuizAnnouncement* announcement_ = nullptr;
    QWidget* progressHolder_ = nullptr;
    QWidget* buttonsHolder_ = nullptr;
    FadeThroughSwitcher* switch_ = nullptr;
};
