#include "app/itsm/ui/components/quiz_card.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "app/itsm/step_chain.h"
#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/question_field.h"
#include "app/itsm/ui/components/quiz_result_page.h"
#include "app/itsm/ui/components/snooze_menu.h"
#include "app/itsm/ui/components/sticky_ack_button.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

QVBoxLayout* columnOf(QWidget* box, QMargins margins, int spacing) {
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

jsonRead::Instant instantOf(const QDateTime& at) { return jsonRead::Instant(std::chrono::milliseconds(at.toMSecsSinceEpoch())); }

// The node the card's frame focuses while a question shows: it hands focus on to the answer
// control and is never a Tab stop of its own.
class AnswerEntry : public QWidget {
public:
    explicit AnswerEntry(std::shared_ptr<AnswerFocus> focus) : focus_(std::move(focus)) { setFocusPolicy(Qt::ClickFocus); }

protected:
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        if (focus_) focus_->focus();
    }

private:
    std::shared_ptr<AnswerFocus> focus_;
};

const QString kStaysOpen = QStringLiteral("This window stays open until you finish.");

}  // namespace

// ---- the pure texts ----------------------------------------------------------------------------

QString QuizCard::formatLimit(std::chrono::seconds limit) {
    const std::int64_t total = std::max<std::int64_t>(0, limit.count());
    const std::int64_t m = total / 60;
    const std::int64_t s = total % 60;
    if (m == 0) return QString::number(s) + QStringLiteral(" s");
    if (s == 0) return QString::number(m) + QStringLiteral(" min");
    return QString::number(m) + QStringLiteral(" min ") + QString::number(s) + QStringLiteral(" s");
}

QString QuizCard::formatClock(std::int64_t seconds) {
    const std::int64_t total = std::max<std::int64_t>(0, seconds);
    return QString::number(total / 60) + u':' + QStringLiteral("%1").arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString QuizCard::spokenTimeLeft(std::int64_t seconds) {
    if (seconds < 60) return QStringLiteral("Less than a minute left");
    const std::int64_t m = (seconds + 59) / 60;
    return QString::number(m) + u' ' + (m == 1 ? QStringLiteral("minute") : QStringLiteral("minutes")) + QStringLiteral(" left");
}

QString QuizCard::attemptLabel(std::int64_t n, std::optional<int> max) {
    QString label = QStringLiteral("Attempt ") + QString::number(n);
    if (max) label += QStringLiteral(" of ") + QString::number(*max);
    return label;
}

namespace {

QString yesNoLabel(const Question& q, bool value) {
    if (value) return q.yesLabel.value_or(QStringLiteral("Yes"));
    return q.noLabel.value_or(QStringLiteral("No"));
}

QString optionLabelOf(const Question& q, const QString& id) {
    for (const ChoiceOption& option : q.options) {
        if (option.id == id) return option.label;
    }
    return id;
}

}  // namespace

QString QuizCard::_answerText(const Question& q, const AnswerValue& answer) {
    if (const auto* yes = std::get_if<BoolAnswer>(&answer.kind)) return yesNoLabel(q, yes->value);
    if (const auto* one = std::get_if<ChoiceAnswer>(&answer.kind)) return optionLabelOf(q, one->optionId);
    if (const auto* many = std::get_if<MultiChoiceAnswer>(&answer.kind)) {
        QStringList labels;
        for (const QString& id : many->optionIds) labels << optionLabelOf(q, id);
        return labels.join(QStringLiteral(", "));
    }
    return {};
}

std::optional<QString> QuizCard::_correctText(const Question& q, const std::optional<QuizCorrectAnswer>& right) {
    if (!right) return std::nullopt;
    if (right->value) return yesNoLabel(q, *right->value);
    QStringList labels;
    for (const ChoiceOption& option : q.options) {
        if (std::find(right->optionIds.begin(), right->optionIds.end(), option.id) != right->optionIds.end()) labels << option.label;
    }
    if (labels.isEmpty()) return std::nullopt;
    return labels.join(QStringLiteral(", "));
}

// ---- the timer pill and the band ---------------------------------------------------------------

QuizTimerPill::QuizTimerPill(std::int64_t secondsLeft, QWidget* parent)
    : LabelledNode(QuizCard::spokenTimeLeft(secondsLeft), true, parent), seconds_(secondsLeft) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QuizTimerPill::setSecondsLeft(std::int64_t secondsLeft) {
    if (secondsLeft == seconds_) return;
    const bool lookChanged = (secondsLeft < 60) != caution();
    const bool widthChanged = text().size() != QuizCard::formatClock(secondsLeft).size();
    seconds_ = secondsLeft;
    // The spoken label changes once a minute (and once more under a minute): no per-second chatter.
    setLabel(QuizCard::spokenTimeLeft(secondsLeft));
    if (lookChanged || widthChanged) updateGeometry();
    update();
}

QString QuizTimerPill::text() const { return QuizCard::formatClock(seconds_); }

QSize QuizTimerPill::sizeHint() const {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const QFontMetricsF metrics(theme->typography->numeral.font());
    const int textWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance(text())));
    const int height = std::max(32, static_cast<int>(std::ceil(metrics.height())) + 8);
    return QSize(10 + 16 + 6 + textWidth + 10, height);
}

void QuizTimerPill::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const double radius = box.height() / 2;
    const QColor fill = caution() ? c.cautionBackground : c.layer;
    painter.setPen(c.outline ? QPen(*c.outline, 1) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(c.outline ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box, radius, radius);
    const QColor glyphColor = caution() ? c.cautionForeground : c.textSecondary;
    const QColor textColor = caution() ? c.cautionForeground : c.textPrimary;
    GlyphPainter(caution() ? &ItsmGlyphs::warning() : &ItsmGlyphs::stopwatchPill(), glyphColor)
        .paint(painter, QRectF(10, (box.height() - 16) / 2, 16, 16));
    const ItsmTextStyle& style = theme->typography->numeral;
    painter.setFont(style.font());
    painter.setPen(textColor);
    painter.drawText(QRectF(10 + 16 + 6, 0, box.width() - 32, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

_UnderAMinuteBand::_UnderAMinuteBand(QWidget* parent) : LabelledNode(QString(), false, parent) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    row->addWidget(new ItsmIcon(ItsmGlyphs::warning(), 16, theme->colors->cautionForeground), 0, Qt::AlignVCenter);
    row->addWidget(new ItsmTextLabel(QStringLiteral("Less than a minute left"), theme->typography->bodySmallStrong,
                                     theme->colors->cautionForeground),
                   1);
}

QSize _UnderAMinuteBand::sizeHint() const { return LabelledNode::sizeHint(); }

void _UnderAMinuteBand::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(theme->colors->outline ? QPen(*theme->colors->outline, 1) : Qt::NoPen);
    painter.setBrush(theme->colors->cautionBackground);
    const double radius = theme->radii->control;
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// ---- the card's state ------------------------------------------------------------------------------

QuizCard::QuizCard(QuizCardInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), answerFocus_(std::make_shared<AnswerFocus>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _attachTimer(inputs_.timer);
    resetFrom(inputs_);
    rebuild();
    if (phase_ == QuizPhase::inProgress) {
        if (QuizTimerController* timer = liveTimer()) timer->start();
        _submitIfExpired();
    }
}

QuizCard::~QuizCard() { detachTimer(); }

void QuizCard::resetFrom(const QuizCardInputs& in) {
    const int n = static_cast<int>(in.message.rendering.questions.size());
    const AnswerDraft given = in.draft.value_or(AnswerDraft::empty());
    draft_ = given.atQuestion(std::clamp(given.questionIndex(), 0, std::max(0, n - 1)));
    problem_.reset();
    submitted_ = false;
    moved_ = false;
    retrying_ = false;
    timedOutAt_ = in.timedOutAt;
    phase_ = in.phase == QuizPhase::result ? QuizPhase::submitting : in.phase;
}

void QuizCard::setInputs(QuizCardInputs in) {
    const RenderSpec& was = inputs_.message.rendering;
    const bool sameAttempt = in.message.rendering.id == was.id && in.message.rendering.rev == was.rev && in.attempt == inputs_.attempt;
    const bool shownChanged = !sameAttempt || in.message != inputs_.message || in.result != inputs_.result ||
                              in.retakeOffered != inputs_.retakeOffered || in.attemptsUsed != inputs_.attemptsUsed ||
                              in.timedOutAt != inputs_.timedOutAt || in.queueCount != inputs_.queueCount ||
                              in.maxHeight != inputs_.maxHeight || in.controller != inputs_.controller ||
                              in.floating != inputs_.floating || bool(in.onOpenInbox) != bool(inputs_.onOpenInbox);
    const QuizPhase shownBefore = phase();
    const bool timerChanged = in.timer != timer_ || timerLife_.expired();
    inputs_ = std::move(in);
    if (sameAttempt) {
        if (!inputs_.result || !inputs_.retakeOffered) retrying_ = false;
    } else {
        resetFrom(inputs_);
    }
    if (timerChanged) {
        detachTimer();
        _attachTimer(inputs_.timer);
    }
    if (shownChanged || phase() != shownBefore) {
        rebuild();
    } else if (timerChanged) {
        refreshTick();  // the pill and the band follow the new countdown
    }
    if (timerChanged && phase_ == QuizPhase::inProgress) {
        if (QuizTimerController* timer = liveTimer()) timer->start();
        _submitIfExpired();
    }
}

QuizPhase QuizCard::phase() const { return inputs_.result && !retrying_ ? QuizPhase::result : phase_; }

QuizRetake QuizCard::_retake() const { return _spec().quiz ? _spec().quiz->retake : QuizRetake::singleAttempt(); }

int QuizCard::questionCount() const { return static_cast<int>(_spec().questions.size()); }

const Question& QuizCard::_q() const {
    static const Question none;
    const auto& questions = _spec().questions;
    if (questions.empty()) return none;
    return questions[std::clamp(draft_.questionIndex(), 0, static_cast<int>(questions.size()) - 1)];
}

bool QuizCard::canSnooze() const {
    return phase() == QuizPhase::intro && inputs_.message.snoozesRemaining() >= 1 && !snoozedNow(this, inputs_.message);
}

bool QuizCard::_offersRetake(const QuizResult& result) const { return inputs_.retakeOffered && !result.passed && _retake().enabled; }

std::int64_t QuizCard::_used() const { return inputs_.attemptsUsed ? std::max(inputs_.attempt, *inputs_.attemptsUsed) : inputs_.attempt; }

QString QuizCard::_attemptText() const { return attemptLabel(inputs_.attempt, _retake().maxAttempts); }

QString QuizCard::_attemptAnnouncement(QuizPhase phase) const {
    if (phase == QuizPhase::inProgress && (inputs_.attempt > 1 || retrying_)) return _attemptText();
    return {};
}

QuizTimerController* QuizCard::liveTimer() const { return timer_ != nullptr && !timerLife_.expired() ? timer_ : nullptr; }

std::int64_t QuizCard::secondsLeft() const {
    if (QuizTimerController* timer = liveTimer()) return timer->secondsLeft();
    return lastSecondsLeft_;
}

bool QuizCard::underAMinute() const { return secondsLeft() < 60; }

// ---- the timer ------------------------------------------------------------------------------------

void QuizCard::_attachTimer(QuizTimerController* timer) {
    timer_ = timer;
    timerLife_ = timer != nullptr ? timer->lifeToken() : std::weak_ptr<const void>();
    timerListener_ = -1;
    if (timer == nullptr) return;
    lastSecondsLeft_ = timer->secondsLeft();
    std::weak_ptr<int> alive = life_;
    timerListener_ = timer->addListener(guarded(QStringLiteral("ITSM: the quiz card could not follow its timer"), [this, alive] {
        if (!alive.expired()) _onTick();
    }));
}

void QuizCard::detachTimer() {
    if (QuizTimerController* timer = liveTimer(); timer != nullptr && timerListener_ >= 0) timer->removeListener(timerListener_);
    timer_ = nullptr;
    timerLife_.reset();
    timerListener_ = -1;
}

void QuizCard::_onTick() {
    if (card_ == nullptr) return;
    QuizTimerController* timer = liveTimer();
    if (timer == nullptr) return;
    lastSecondsLeft_ = timer->secondsLeft();
    if (timer->isExpired() && phase_ == QuizPhase::inProgress) {
        _submit(true);
        return;
    }
    refreshTick();
}

void QuizCard::_submitIfExpired() {
    QuizTimerController* timer = liveTimer();
    if (timer == nullptr || !timer->isExpired()) return;
    afterFrame([this] {
        QuizTimerController* now = liveTimer();
        if (phase_ == QuizPhase::inProgress && now != nullptr && now->isExpired()) _submit(true);
    });
}

void QuizCard::afterFrame(std::function<void()> step) {
    std::weak_ptr<int> alive = life_;
    QTimer::singleShot(0, this, guarded(QStringLiteral("ITSM: a quiz card step failed"), [alive, step = std::move(step)] {
                           if (!alive.expired()) step();
                       }));
}

void QuizCard::focusAnswerLater() {
    afterFrame([this] {
        if (isVisible()) answerFocus_->focus();
    });
}

bool QuizCard::answerHasFocus() const {
    if (answerEntry_ == nullptr) return false;
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && (focused == answerEntry_ || answerEntry_->isAncestorOf(focused));
}

// ---- the steps ------------------------------------------------------------------------------------

void QuizCard::_setDraft(AnswerDraft draft) {
    draft_ = std::move(draft);
    if (inputs_.onDraftChanged) inputs_.onDraftChanged(draft_);
}

void QuizCard::_start() {
    const bool hadFocus = primary_ != nullptr && primary_->hasFocus();
    phase_ = QuizPhase::inProgress;
    rebuild();
    if (QuizTimerController* timer = liveTimer()) timer->start();
    if (inputs_.onStart) inputs_.onStart();
    if (hadFocus) focusAnswerLater();
}

void QuizCard::_go(int index) {
    const bool hadFocus = answerHasFocus();
    direction_ = index > draft_.questionIndex() ? 1 : -1;
    moved_ = true;
    problem_.reset();
    _setDraft(draft_.atQuestion(std::clamp(index, 0, std::max(0, questionCount() - 1))));
    if (switch_ != nullptr && phase() == QuizPhase::inProgress) {
        fillPage();
    } else {
        rebuild();
    }
    if (hadFocus) focusAnswerLater();
}

void QuizCard::_answer(const AnswerValue& value) {
    const Question& q = _q();
    _setDraft(draft_.withAnswer(q.id, value));
    if (problem_) problem_ = AnswerRules::check(q, draft_[q.id]);
    refreshError();
}

void QuizCard::_nextOrSubmit() {
    if (phase_ != QuizPhase::inProgress || questionCount() == 0) return;
    const int i = draft_.questionIndex();
    const Question& q = _q();
    if (const auto p = AnswerRules::check(q, draft_[q.id])) {
        problem_ = p;
        refreshError();
        answerFocus_->focus();
        return;
    }
    if (i < questionCount() - 1) {
        _go(i + 1);
        return;
    }
    const auto& questions = _spec().questions;
    for (int j = 0; j < questionCount(); ++j) {
        const auto p = AnswerRules::check(questions[j], draft_[questions[j].id]);
        if (!p) continue;
        if (j != i) _go(j);
        problem_ = p;
        refreshError();
        focusAnswerLater();
        return;
    }
    _submit(false);
}

void QuizCard::_submit(bool timedOut) {
    if (submitted_) return;
    submitted_ = true;
    QuizTimerController* timer = liveTimer();
    if (timer != nullptr) timer->pause();
    const QuizTimerController::Duration left = timer != nullptr ? timer->remaining() : QuizTimerController::Duration::zero();
    const QDateTime now = ItsmClock::of(this).now;
    if (inputs_.onSubmit) inputs_.onSubmit(QuizSubmission::from(_spec(), draft_, instantOf(now), left, timedOut));
    phase_ = QuizPhase::submitting;
    problem_.reset();
    if (timedOut) timedOutAt_ = draft_.questionIndex();
    rebuild();
}

void QuizCard::_tryAgain() {
    const bool hadFocus = primary_ != nullptr && primary_->hasFocus();
    retrying_ = true;
    draft_ = AnswerDraft::empty();
    problem_.reset();
    submitted_ = false;
    moved_ = false;
    timedOutAt_.reset();
    direction_ = 1;
    phase_ = QuizPhase::inProgress;
    rebuild();
    if (inputs_.onRetake) inputs_.onRetake();
    if (hadFocus) focusAnswerLater();
}

// ---- building ---------------------------------------------------------------------------------------

void QuizCard::clearParts() {
    header_ = nullptr;
    snooze_ = nullptr;
    pill_ = nullptr;
    close_ = nullptr;
    band_ = nullptr;
    bandHolder_ = nullptr;
    stats_ = nullptr;
    deadline_ = nullptr;
    rules_ = nullptr;
    primary_ = nullptr;
    remind_ = nullptr;
    attemptRow_ = nullptr;
    progress_ = nullptr;
    field_ = nullptr;
    answerEntry_ = nullptr;
    error_ = nullptr;
    errorHolder_ = nullptr;
    back_ = nullptr;
    next_ = nullptr;
    sending_ = nullptr;
    resultBand_ = nullptr;
    timeOutRow_ = nullptr;
    noteRow_ = nullptr;
    review_.clear();
    tryAgain_ = nullptr;
    finishWithout_ = nullptr;
    announcement_ = nullptr;
    progressHolder_ = nullptr;
    buttonsHolder_ = nullptr;
    switch_ = nullptr;
}

void QuizCard::rebuild() {
    if (card_ != nullptr) {
        // The old card may be inside one of its own handlers: it goes on the next turn.
        card_->hide();
        card_->setParent(nullptr);
        card_->deleteLater();
        card_ = nullptr;
    }
    clearParts();
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmClock clock = ItsmClock::of(this);
    const ItsmMessage& message = inputs_.message;
    const RenderSpec& s = _spec();
    const QuizPhase p = phase();
    const bool retakeOnOffer = p == QuizPhase::result && inputs_.result && _offersRetake(*inputs_.result);

    // 1. Header.
    TrustHeaderParts headerParts;
    headerParts.companyName = message.trust.companyName;
    headerParts.team = s.sender.team;
    headerParts.logoBytes = message.trust.logoBytes;
    if (p == QuizPhase::intro) {
        headerParts.sentText = clock.format.sentTime(itsmDateTime(message.trust.sentAt), clock.now);
        if (canSnooze()) {
            snooze_ = new SnoozeMenuAnchor(s.snooze, static_cast<int>(message.snoozesRemaining() - 1), inputs_.onSnooze);
            headerParts.actions.push_back(snooze_);
        }
    } else {
        headerParts.title = s.title;
        headerParts.subtitle = message.trust.companyName + QStringLiteral(" · ") + s.sender.team;
        if (p == QuizPhase::inProgress) {
            pill_ = new QuizTimerPill(secondsLeft());
            headerParts.actions.push_back(pill_);
        }
        if (p == QuizPhase::result && !retakeOnOffer) {
            close_ = new ItsmIconButton(ItsmGlyphs::close(), QStringLiteral("Close"));
            close_->setTooltip(true);
            close_->setOnPressed(inputs_.onFinish);
            headerParts.actions.push_back(close_);
        }
    }
    header_ = new TrustHeader(std::move(headerParts));

    // 2. Body.
    QWidget* page = nullptr;
    switch (p) {
        case QuizPhase::intro:
            page = _intro();
            break;
        case QuizPhase::inProgress:
            page = _inProgress();
            break;
        case QuizPhase::submitting:
            page = _submitting();
            break;
        case QuizPhase::result:
            page = _result(*inputs_.result);
            break;
    }
    auto* body = new QWidget;
    columnOf(body, QMargins(16, 12, 16, 16), 0)->addWidget(page);
    // 3. The attempt announcement over the body's corner.
    if (_retake().enabled) {
        announcement_ = new _QuizAnnouncement(_attemptAnnouncement(p), true, body);
        announcement_->setObjectName(QStringLiteral("quiz-attempt-live"));
        announcement_->setGeometry(0, 0, 1, 1);
    }

    // 4. Footer.
    auto* footer = new CampaignTrustFooter(message, inputs_.onOpenInbox);

    // 5. Frame.
    ItsmCardParts parts;
    parts.semanticLabel = QStringLiteral("Quiz from ") + message.trust.companyName + QStringLiteral(", ") + s.sender.team;
    parts.header = header_;
    parts.body = body;
    parts.footer = footer;
    parts.primaryFocus = p == QuizPhase::inProgress ? answerEntry_ : p == QuizPhase::submitting ? nullptr : primary_;
    if (p == QuizPhase::result && !retakeOnOffer) parts.onDismiss = inputs_.onFinish;
    parts.depth = ItsmCard::depthForQueueCount(inputs_.queueCount);
    parts.maxHeight = inputs_.maxHeight;
    parts.controller = inputs_.controller;
    parts.shadow = inputs_.floating;
    card_ = new ItsmCard(std::move(parts));
    layout()->addWidget(card_);
    if (announcement_ != nullptr) announcement_->raise();
    updateGeometry();
}

QWidget* QuizCard::_intro() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const ItsmTypography& type = *theme->typography;
    const ItsmClock clock = ItsmClock::of(this);
    const RenderSpec& s = _spec();
    const QuizSettings settings = s.quiz.value_or(QuizSettings{});
    const int n = questionCount();
    const QString limit = formatLimit(settings.timeLimit);
    std::vector<QWidget*> rows;

    rows.push_back(new ItsmPill(ItsmGlyphs::shield(), s.subKind == QStringLiteral("security_awareness")
                                                          ? QStringLiteral("Security awareness · Quiz")
                                                          : QStringLiteral("Quiz")));
    auto* title = new ItsmAutoDirText(s.title, type.heading, c.textPrimary);
    title->setAccessibleDescription(QStringLiteral("heading"));
    rows.push_back(title);
    if (s.bodyMd && !s.bodyMd->isEmpty()) rows.push_back(new ItsmMarkdown(*s.bodyMd, inputs_.onLink));
    if (s.deadlineAt) {
        const QDateTime at = itsmDateTime(*s.deadlineAt);
        if (at > clock.now) {
            deadline_ = new ItsmMetaRow(&ItsmGlyphs::clock(), QStringLiteral("Deadline ") + clock.format.clock(at) + QStringLiteral(" · ") +
                                                                  clock.format.relative(at, clock.now));
            rows.push_back(deadline_);
        }
    }

    // The stats row: one node for assistive technology.
    const QString questionsWord = n == 1 ? QStringLiteral("question") : QStringLiteral("questions");
    auto* stats = new LabelledNode(QString::number(n) + u' ' + questionsWord + QStringLiteral(", time limit ") + limit + QStringLiteral(", ") +
                                   QString::number(settings.passPct) + QStringLiteral("% to pass"));
    auto* statsRow = new QHBoxLayout(stats);
    statsRow->setContentsMargins(0, 0, 0, 0);
    statsRow->setSpacing(8);
    const std::pair<QString, QString> boxes[] = {{QString::number(n), questionsWord},
                                                 {limit, QStringLiteral("time limit")},
                                                 {QString::number(settings.passPct) + u'%', QStringLiteral("to pass")}};
    for (const auto& [value, caption] : boxes) {
        auto* content = new QWidget;
        auto* column = columnOf(content, QMargins(), 0);
        column->addWidget(new ItsmTextLabel(value, type.numeralMedium, c.textPrimary));
        column->addWidget(new ItsmTextLabel(caption, type.caption, c.textSecondary));
        column->addStretch(1);
        statsRow->addWidget(new ItsmLayerBox(content, QMargins(9, 7, 9, 7)), 1);
    }
    stats_ = stats;
    rows.push_back(stats);

    // The rules note.
    QString rules = QStringLiteral(
        "Once you start, the timer runs and this window stays open until you finish. When time runs out, your answers so far are "
        "submitted. Your score is shown at the end");
    if (settings.revealAnswers) rules += QStringLiteral(", with the right answers");
    rules += u'.';
    if (settings.retake.enabled && !settings.retake.maxAttempts) {
        rules += QStringLiteral(" If you don't pass, you can try again as many times as you need, each time with the full time.");
    } else if (settings.retake.enabled) {
        rules += QStringLiteral(" If you don't pass, you can try again: ") + QString::number(*settings.retake.maxAttempts) +
                 QStringLiteral(" attempts in all, each with the full time.");
    }
    auto* note = new QWidget;
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(10);
    auto* glyphHolder = new QWidget;
    auto* glyphColumn = columnOf(glyphHolder, QMargins(0, 1, 0, 0), 0);
    glyphColumn->addWidget(new ItsmIcon(ItsmGlyphs::stopwatch(), 18, c.textSecondary));
    glyphColumn->addStretch(1);
    noteRow->addWidget(glyphHolder, 0, Qt::AlignTop);
    noteRow->addWidget(new ItsmTextLabel(rules, type.bodySmall, c.textPrimary), 1);
    rules_ = new ItsmLayerBox(note, QMargins(11, 9, 11, 9));
    rows.push_back(rules_);

    // The buttons.
    auto* bar = new EqualButtonBar;
    primary_ = new ItsmButton(capPrimaryLabel(s.primaryLabel.value_or(QStringLiteral("Start quiz"))), ItsmButtonKind::primary);
    primary_->setObjectName(QStringLiteral("quiz-primary"));
    primary_->setWrap(true);
    primary_->setHint(QStringLiteral("Starts the ") + limit + QStringLiteral(" timer"));
    primary_->setOnPressed([this] { _start(); });
    bar->addButton(primary_);
    if (canSnooze()) {
        const SnoozeChoices choices{s.snooze};
        remind_ = new ItsmButton(QStringLiteral("Remind me ") + SnoozeOption::firstLabel(s.snooze).toLower());
        remind_->setOnPressed([this, choices] {
            if (inputs_.onSnooze) inputs_.onSnooze(choices.firstPressed(this));
        });
        bar->addButton(remind_);
    }
    rows.push_back(bar);
    return new BodyColumn(rows);
}

QWidget* QuizCard::_inProgress() {
    std::vector<QWidget*> rows;
    band_ = new _UnderAMinuteBand;
    band_->setVisible(underAMinute());
    rows.push_back(band_);
    if (_retake().enabled) {
        const bool announced = !_attemptAnnouncement(QuizPhase::inProgress).isEmpty();
        auto* node = new LabelledNode(announced ? QString() : _attemptText());
        auto* nodeLayout = columnOf(node, QMargins(), 0);
        attemptRow_ = new ItsmMetaRow(&ItsmGlyphs::stopwatch(), _attemptText());
        nodeLayout->addWidget(attemptRow_);
        rows.push_back(node);
    }
    progressHolder_ = new QWidget;
    columnOf(progressHolder_, QMargins(), 0);
    rows.push_back(progressHolder_);
    switch_ = new FadeThroughSwitcher(nullptr, QPointF(1, 0));
    rows.push_back(switch_);
    buttonsHolder_ = new QWidget;
    columnOf(buttonsHolder_, QMargins(), 0);
    rows.push_back(buttonsHolder_);
    rows.push_back(new ItsmMetaRow(&ItsmGlyphs::lock(), kStaysOpen));
    QWidget* page = new BodyColumn(rows);
    fillPage();
    return page;
}

void QuizCard::fillPage() {
    const int n = questionCount();
    const int i = std::clamp(draft_.questionIndex(), 0, std::max(0, n - 1));
    // The old parts may be inside their own handlers (Back, Next, Enter): they go on the next turn.
    QList<QWidget*> old = buttonsHolder_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (progress_ != nullptr) old << progress_;
    for (QWidget* part : old) {
        part->hide();
        part->setParent(nullptr);
        part->deleteLater();
    }
    progress_ = new QuestionProgress(i, n);
    progressHolder_->layout()->addWidget(progress_);
    error_ = nullptr;
    switch_->setDirection(QPointF(direction_, 0));
    switch_->setChild(_questionBlock(), QStringLiteral("quiz-") + _q().id);
    buttonsHolder_->layout()->addWidget(_buttons());
    if (card_ != nullptr) card_->setPrimaryFocus(answerEntry_);
}

QWidget* QuizCard::_buttons() {
    const int n = questionCount();
    const int i = std::clamp(draft_.questionIndex(), 0, std::max(0, n - 1));
    // Back on the left (flex 3), Next or Submit on the right (flex 2).
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    back_ = nullptr;
    if (i > 0) {
        back_ = new ItsmButton(QStringLiteral("Back"));
        back_->setLeading(&ItsmGlyphs::chevronLeft());
        back_->setOnPressed([this] { _go(draft_.questionIndex() - 1); });
        row->addWidget(back_, 3, Qt::AlignLeft);
    } else {
        row->addStretch(3);
    }
    const bool last = i == n - 1;
    next_ = new ItsmButton(last ? QStringLiteral("Submit") : QStringLiteral("Next"), ItsmButtonKind::primary);
    next_->setObjectName(QStringLiteral("quiz-next"));
    if (!last) next_->setTrailing(&ItsmGlyphs::chevronRight());
    next_->setOnPressed([this] { _nextOrSubmit(); });
    row->addWidget(next_, 2);
    return buttons;
}

QWidget* QuizCard::_questionBlock() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const Question& q = _q();
    std::vector<QWidget*> rows;
    auto* prompt = new ItsmAutoDirText(q.prompt, theme->typography->heading, c.textPrimary);
    prompt->setAccessibleDescription(QStringLiteral("heading"));
    if (moved_) {
        // A new page's prompt is announced as it appears.
        auto* live = new LabelledNode(q.prompt, true);
        columnOf(live, QMargins(), 0)->addWidget(prompt);
        rows.push_back(live);
    } else {
        rows.push_back(prompt);
    }
    if (q.help && !q.help->isEmpty()) rows.push_back(new ItsmMetaRow(nullptr, *q.help));

    answerEntry_ = new AnswerEntry(answerFocus_);
    answerEntry_->setObjectName(QStringLiteral("quiz-answer"));
    QuestionFieldArgs args;
    args.question = q;
    args.value = draft_[q.id];
    args.onChanged = [this](const AnswerValue& value) { _answer(value); };
    args.onSubmit = [this] { _nextOrSubmit(); };
    args.invalid = problem_.has_value();
    args.answerFocus = answerFocus_;
    field_ = new QuestionField(std::move(args));
    columnOf(answerEntry_, QMargins(), 0)->addWidget(field_);
    rows.push_back(answerEntry_);

    errorHolder_ = new QWidget;
    columnOf(errorHolder_, QMargins(), 0);
    rows.push_back(errorHolder_);
    auto* block = new BodyColumn(rows);
    block->setObjectName(QStringLiteral("quiz-") + q.id);
    refreshError();
    return block;
}

QWidget* QuizCard::_submitting() {
    const QString text = timedOutAt_ ? QStringLiteral("Time ran out. Sending your answers…") : QStringLiteral("Sending your answers…");
    auto* node = new LabelledNode(text, true);
    sending_ = new ItsmMetaRow(&ItsmGlyphs::clock(), text);
    columnOf(node, QMargins(), 0)->addWidget(sending_);
    return node;
}

ItsmMetaRow* QuizCard::timeOutRowFor(bool timedOut) {
    if (!timedOut) return nullptr;
    const QString text = timedOutAt_ ? QStringLiteral("Time ran out after question ") + QString::number(*timedOutAt_ + 1) +
                                           QStringLiteral(". Your answers so far were submitted.")
                                     : QStringLiteral("Time ran out. Your answers so far were submitted.");
    timeOutRow_ = new ItsmMetaRow(&ItsmGlyphs::clock(), text);
    return timeOutRow_;
}

QWidget* QuizCard::_result(const QuizResult& result) {
    const bool onOffer = _offersRetake(result);
    const QuizResultValues values =
        QuizResultValues::of(result, _spec(), inputs_.attempt, _used(), onOffer, timedOutAt_.has_value());
    if (onOffer) return _retryResult(result, values);
    const RenderSpec& s = _spec();
    std::vector<QWidget*> rows;
    resultBand_ = new QuizResultBand(result, values);
    rows.push_back(resultBand_);
    if (values.attemptLine) {
        // Silent: the band already says it.
        auto* silent = new LabelledNode(QString());
        attemptRow_ = new ItsmMetaRow(&ItsmGlyphs::stopwatch(), *values.attemptLine);
        columnOf(silent, QMargins(), 0)->addWidget(attemptRow_);
        rows.push_back(silent);
    }
    rows.push_back(timeOutRowFor(values.timedOut));
    const bool reveal = s.quiz && s.quiz->revealAnswers;
    const bool anyRight =
        std::any_of(result.questions.begin(), result.questions.end(), [](const QuizQuestionResult& qr) { return qr.correctAnswer.has_value(); });
    if (!reveal || !anyRight) {
        noteRow_ = new ItsmMetaRow(&ItsmGlyphs::info(), QStringLiteral("The right answers aren't shown for this quiz."));
        rows.push_back(noteRow_);
    }
    auto* list = new QWidget;
    auto* listColumn = columnOf(list, QMargins(), 0);
    int position = 0;
    for (const Question& q : s.questions) {
        ++position;
        auto* row = new QuizReviewRow(QuizReviewTexts::of(position, q, draft_[q.id], result), position == 1);
        review_.push_back(row);
        listColumn->addWidget(row);
    }
    rows.push_back(new ItsmLayerBox(list, QMargins()));
    primary_ = new ItsmButton(QStringLiteral("Done"), ItsmButtonKind::primary);
    primary_->setObjectName(QStringLiteral("quiz-primary"));
    primary_->setOnPressed(inputs_.onFinish);
    rows.push_back(primary_);
    return new BodyColumn(rows);
}

QWidget* QuizCard::_retryResult(const QuizResult& result, const QuizResultValues& values) {
    const RenderSpec& s = _spec();
    const QuizSettings settings = s.quiz.value_or(QuizSettings{});
    const QuizRetake retake = _retake();
    const QString limit = formatLimit(settings.timeLimit);
    std::vector<QWidget*> rows;
    resultBand_ = new QuizResultBand(result, values);
    rows.push_back(resultBand_);
    rows.push_back(timeOutRowFor(values.timedOut));
    QString note = QStringLiteral("Try again with no answers selected and the full ") + limit + u'.';
    if (settings.revealAnswers) {
        note += retake.maxAttempts ? QStringLiteral(" The right answers are shown when you pass or after your last attempt.")
                                   : QStringLiteral(" The right answers are shown when you pass or finish.");
    }
    noteRow_ = new ItsmMetaRow(&ItsmGlyphs::info(), note);
    rows.push_back(noteRow_);
    const QString hint = QStringLiteral("Starts ") + attemptLabel(_used() + 1, retake.maxAttempts).toLower() + QStringLiteral(" with the full ") +
                         limit + QStringLiteral(" timer");
    tryAgain_ = new StickyAckButton(QStringLiteral("Try again"), [this] { _tryAgain(); }, ItsmButtonKind::primary, false, hint);
    tryAgain_->setObjectName(QStringLiteral("quiz-primary"));
    primary_ = tryAgain_;
    rows.push_back(tryAgain_);
    if (!retake.maxAttempts) {
        finishWithout_ = new StickyAckButton(QStringLiteral("Finish without passing"), inputs_.onFinishWithoutPassing, ItsmButtonKind::standard,
                                             false, QStringLiteral("Ends the quiz as not passed"));
        rows.push_back(finishWithout_);
    }
    return new BodyColumn(rows);
}

// ---- in place ---------------------------------------------------------------------------------------

void QuizCard::refreshTick() {
    if (pill_ != nullptr) pill_->setSecondsLeft(secondsLeft());
    if (band_ != nullptr && band_->isHidden() == underAMinute()) band_->setVisible(underAMinute());
}

void QuizCard::refreshError() {
    if (errorHolder_ == nullptr) return;
    const Question& q = _q();
    delete error_;
    error_ = nullptr;
    if (problem_) {
        error_ = new InlineError(AnswerRules::message(q, *problem_));
        errorHolder_->layout()->addWidget(error_);
    }
    errorHolder_->setVisible(problem_.has_value());
    if (field_ != nullptr) {
        QuestionFieldArgs args;
        args.question = q;
        args.value = draft_[q.id];
        args.onChanged = [this](const AnswerValue& value) { _answer(value); };
        args.onSubmit = [this] { _nextOrSubmit(); };
        args.invalid = problem_.has_value();
        args.answerFocus = answerFocus_;
        field_->setArgs(std::move(args));
    }
}

void QuizCard::refreshTimes() {
    if (phase() != QuizPhase::intro || header_ == nullptr) return;
    const ItsmClock clock = ItsmClock::of(this);
    const ItsmMessage& message = inputs_.message;
    header_->setSentText(clock.format.sentTime(itsmDateTime(message.trust.sentAt), clock.now));
    if (deadline_ != nullptr && _spec().deadlineAt) {
        const QDateTime at = itsmDateTime(*_spec().deadlineAt);
        deadline_->setVisible(at > clock.now);
        deadline_->label()->setText(QStringLiteral("Deadline ") + clock.format.clock(at) + QStringLiteral(" · ") +
                                    clock.format.relative(at, clock.now));
    }
}

QSize QuizCard::sizeHint() const { return card_ != nullptr ? card_->sizeHint() : QWidget::sizeHint(); }

bool QuizCard::event(QEvent* event) {
    const int type = event->type();
    if (type == ItsmClock::changeEventType()) {
        refreshTimes();
    } else if (type == ItsmTheme::changeEventType() && !rebuildQueued_) {
        rebuildQueued_ = true;
        afterFrame([this] {
            rebuildQueued_ = false;
            const bool hadFocus = answerHasFocus();
            rebuild();
            if (hadFocus) focusAnswerLater();
        });
    }
    return QWidget::event(event);
}
