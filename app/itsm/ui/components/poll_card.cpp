#include "app/itsm/ui/components/poll_card.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/itsm_card_scope.h"
#include "app/itsm/ui/components/question_field.h"
#include "app/itsm/ui/components/snooze_menu.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

using Ms = std::chrono::milliseconds;
constexpr Ms kFrame{16};

jsonRead::Instant instantOf(const QDateTime& at) { return jsonRead::Instant(Ms(at.toMSecsSinceEpoch())); }

QVBoxLayout* column(QWidget* owner, QMargins margins = {}, int spacing = 0) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

// `child` inside a holder with `extra` pixels more on each side (none: the child itself).
QWidget* inset(QWidget* child, int extra) {
    if (extra == 0) return child;
    auto* holder = new QWidget;
    column(holder, QMargins(extra, 0, extra, 0))->addWidget(child);
    return holder;
}

// Empties `slot` and puts `child` (if any) in it.
void refill(QWidget* slot, QWidget* child) {
    QLayout* layout = slot->layout();
    // Later: the widget going may be the one whose handler is running now.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (child != nullptr) layout->addWidget(child);
    slot->setVisible(child != nullptr);
}

void announce(QWidget* widget) {
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

template <typename F>
void call(const F& callback) {
    if (callback) {
        const F copy = callback;  // the owner may replace or drop it during the call
        copy();
    }
}

// Two children pushed to the ends of a row, 8 or more apart: each as wide as it wants up to its
// share of the width (3 : 2), as tall as it needs at that width, centred on the row's height.
class EndsRow : public QWidget {
public:
    EndsRow(QWidget* start, QWidget* end) : start_(start), end_(end) {
        for (QWidget* child : {start_, end_})
            if (child != nullptr) child->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        int tallest = 0;
        for (const auto& [child, rect] : place(width)) tallest = std::max(tallest, rect.height());
        return tallest;
    }
    QSize sizeHint() const override { return QSize(380 - 32, heightForWidth(380 - 32)); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        for (const auto& [child, rect] : place(width())) {
            const QRect at(rtl ? width() - rect.right() - 1 : rect.left(), (height() - rect.height()) / 2, rect.width(), rect.height());
            child->setGeometry(at);
        }
    }

private:
    static int heightAt(const QWidget* child, int width) {
        return child->hasHeightForWidth() ? std::max(child->heightForWidth(width), child->minimumSizeHint().height())
                                          : child->sizeHint().height();
    }
    std::vector<std::pair<QWidget*, QRect>> place(int width) const {
        std::vector<std::pair<QWidget*, QRect>> out;
        const int free = std::max(0, width - kGap);
        if (start_ != nullptr) {
            const int w = std::min(start_->sizeHint().width(), free * 3 / 5);
            out.emplace_back(start_, QRect(0, 0, w, heightAt(start_, w)));
        }
        if (end_ != nullptr) {
            const int w = std::min(end_->sizeHint().width(), free * 2 / 5);
            out.emplace_back(end_, QRect(width - w, 0, w, heightAt(end_, w)));
        }
        return out;
    }
    static constexpr int kGap = 8;
    QWidget* start_;
    QWidget* end_;
};

// Its child at the child's full height, anchored at the top, inside a height that moves from the
// one shown before a page change to the new page's over the theme's page-switch time.
class AnimatedHeight : public QWidget {
public:
    explicit AnimatedHeight(QWidget* child) : child_(child) {
        child_->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The height shown now is where the next move starts.
    void animate() {
        const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
        duration_ = motion.pick(motion.pageSwitch);
        if (duration_.count() <= 0 || height() <= 0) return;
        from_ = height();
        start_ = ItsmAnimationClock::now();
        curve_ = motion.enterCurve.curve();
        ++generation_;
        tick();
    }
    bool running() const { return ItsmAnimationClock::now() - start_ < duration_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int target = targetFor(width);
        if (!running()) return target;
        const double progress = static_cast<double>((ItsmAnimationClock::now() - start_).count()) / static_cast<double>(duration_.count());
        return static_cast<int>(std::lround(from_ + (target - from_) * curve_.valueForProgress(std::clamp(progress, 0.0, 1.0))));
    }
    QSize sizeHint() const override { return QSize(child_->sizeHint().width(), heightForWidth(child_->sizeHint().width())); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        child_->setGeometry(0, 0, width(), std::max(height(), targetFor(width())));
    }

private:
    int targetFor(int width) const { return child_->hasHeightForWidth() ? child_->heightForWidth(width) : child_->sizeHint().height(); }
    void tick() {
        updateGeometry();
        if (!running()) return;
        const int generation = generation_;
        ItsmAnimationClock::singleShot(kFrame, this, [this, generation] {
            if (generation == generation_) tick();
        });
    }

    QWidget* child_;
    int from_ = 0;
    Ms start_{0};
    Ms duration_{0};
    QEasingCurve curve_;
    int generation_ = 0;
};

class CheckCircle : public QWidget {
public:
    CheckCircle() { setFixedSize(52, 52); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmColors& c = *ItsmTheme::of(this)->colors;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.successBackground);
        painter.drawEllipse(QRectF(rect()));
        GlyphPainter(&ItsmGlyphs::check().stroked(2.0), c.successForeground).paint(painter, QRectF(12, 12, 28, 28));
    }
};

}  // namespace

// --- _ThanksBody -------------------------------------------------------------------------------

class _ThanksBody::Bar : public QWidget {
public:
    explicit Bar(const _ThanksBody* owner) : owner_(owner) {
        setFixedSize(kBarWidth, kBarHeight);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmColors& c = *ItsmTheme::of(this)->colors;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.strokeStrong);
        painter.drawRoundedRect(QRectF(rect()), 2, 2);
        const double fill = owner_->barFill();
        if (fill <= 0) return;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        painter.setBrush(c.accent);
        painter.drawRoundedRect(QRectF(rtl ? width() - fill : 0, 0, fill, height()), 2, 2);
    }

private:
    const _ThanksBody* owner_;
};

_ThanksBody::_ThanksBody(ThanksInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const ItsmTypography& type = *theme->typography;
    QVBoxLayout* layout = column(this, QMargins(28, 24, 28, 22));
    layout->addWidget(new CheckCircle, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    heading_ = new ItsmTextLabel(heading(), type.heading, c.textPrimary);
    heading_->setAlignment(Qt::AlignHCenter);
    heading_->setAccessibleDescription(QStringLiteral("heading"));
    layout->addWidget(heading_);
    layout->addSpacing(10);
    message_ = new ItsmTextLabel(QStringLiteral("Your feedback goes straight to the ") + inputs_.team +
                                     QStringLiteral(". This closes in a few seconds."),
                                 type.body, c.textPrimary);
    message_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(message_);
    layout->addSpacing(14);
    bar_ = new Bar(this);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    count_ = new ItsmTextLabel(countLine(), type.caption, c.textSecondary);
    count_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(count_);
    layout->addSpacing(14);
    close_ = new ItsmButton(QStringLiteral("Close"));
    close_->setObjectName(QStringLiteral("poll-close-now"));
    close_->setOnPressed([this] { closeNow(); });
    layout->addWidget(close_, 0, Qt::AlignHCenter);
    setAccessibleName(heading() + QStringLiteral(". ") + message_->text());

    // Every key event of the application passes here first; none is consumed.
    qApp->installEventFilter(this);
    focusWatch_ = QObject::connect(qApp, &QApplication::focusChanged, this, [this] { _update(); });
}

_ThanksBody::~_ThanksBody() {
    qApp->removeEventFilter(this);
    QObject::disconnect(focusWatch_);
    ++generation_;
}

QString _ThanksBody::heading() const {
    const QString name = inputs_.firstName.value_or(QString()).trimmed();
    if (inputs_.anonymous || name.isEmpty()) return QStringLiteral("Thank you");
    return QStringLiteral("Thanks, ") + name;
}

QString _ThanksBody::countLine() const {
    const int n = inputs_.answeredCount;
    QString line = QString::number(n) + (n == 1 ? QStringLiteral(" answer") : QStringLiteral(" answers")) + QStringLiteral(" sent");
    if (inputs_.anonymous) line += QStringLiteral(" anonymously");
    return line + QStringLiteral(" · ") + ItsmClock::of(this).format.clock(inputs_.submittedAt);
}

std::chrono::milliseconds _ThanksBody::holdDuration() const {
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    return motion.reduced ? motion.thanksHold.reduced.value_or(motion.thanksHold.normal) : motion.thanksHold.normal;
}

std::chrono::milliseconds _ThanksBody::holdDone() const {
    return running_ ? done_ + (ItsmAnimationClock::now() - runStart_) : done_;
}

double _ThanksBody::holdValue() const {
    const double duration = static_cast<double>(std::max<Ms::rep>(1, holdDuration().count()));
    return std::min(1.0, static_cast<double>(holdDone().count()) / duration);
}

double _ThanksBody::barFill() const {
    if (ItsmTheme::of(this)->motion->reduced) return kBarWidth;
    return kBarWidth * (1 - holdValue());
}

bool _ThanksBody::focusInsideCard() const {
    if (ItsmCard* card = ItsmCardScope::maybeFocusNodeOf(this)) return card->hasFocusInside();
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && (focus == this || isAncestorOf(focus));
}

void _ThanksBody::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    _update();
}

bool _ThanksBody::event(QEvent* event) {
    // The clock's format comes from where the view is placed.
    if ((event->type() == QEvent::ParentChange || event->type() == ItsmClock::changeEventType()) && count_ != nullptr)
        count_->setText(countLine());
    return QWidget::event(event);
}

void _ThanksBody::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    count_->setText(countLine());  // in place now: the clock of the card's home
    if (started_) return;
    started_ = true;
    announce(this);
    _update();
}

void _ThanksBody::_update() {
    if (!started_) return;
    if (hovered_) {
        stop();
    } else if (keyboardUsed_ && focusInsideCard()) {
        stop();
    } else if (!running_ && !closed_) {
        run();
    }
}

void _ThanksBody::_onKey() {
    if (keyboardUsed_) return;
    keyboardUsed_ = true;
    _update();
}

bool _ThanksBody::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) _onKey();
    return QObject::eventFilter(watched, event);
}

void _ThanksBody::run() {
    if (running_ || closed_) return;
    if (holdDone() >= holdDuration()) return complete();
    runStart_ = ItsmAnimationClock::now();
    running_ = true;
    ++generation_;
    tick();
}

void _ThanksBody::stop() {
    if (!running_) return;
    done_ = holdDone();
    running_ = false;
    ++generation_;
    bar_->update();
}

void _ThanksBody::tick() {
    if (!running_) return;
    bar_->update();
    const Ms left = holdDuration() - holdDone();
    if (left <= Ms(0)) return complete();
    // The next frame, or the instant the hold ends when that comes first.
    const Ms next = std::min(left, kFrame);
    const int generation = generation_;
    ItsmAnimationClock::singleShot(next, this, [this, generation] {
        if (generation == generation_) tick();
    });
}

void _ThanksBody::complete() {
    done_ = holdDuration();
    running_ = false;
    ++generation_;
    bar_->update();
    if (closed_) return;
    closed_ = true;
    call(inputs_.onClose);
}

void _ThanksBody::closeNow() {
    if (closed_) return;
    closed_ = true;
    stop();
    call(inputs_.onClose);
}

// --- PollCard ----------------------------------------------------------------------------------

// The card's entry node: never a Tab stop; focus given to it goes on into the answer control.
class PollCard::Entry : public QWidget {
public:
    Entry(PollCard* owner, QWidget* content) : owner_(owner) {
        setObjectName(QStringLiteral("poll-answer"));
        setFocusPolicy(Qt::NoFocus);
        column(this)->addWidget(content);
    }

protected:
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        owner_->_forwardEntryFocus();
    }

private:
    PollCard* owner_;
};

PollCard::PollCard(PollCardInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), answerFocus_(std::make_shared<AnswerFocus>()) {
    column(this);
    reload();
    rebuild();
}

PollCard::~PollCard() = default;

void PollCard::reload() {
    const int n = questionCount();
    AnswerDraft draft = inputs_.draft.value_or(AnswerDraft::empty());
    draft_ = draft.atQuestion(std::clamp(draft.questionIndex(), 0, std::max(0, n - 1)));
    problem_.reset();
    submittedAt_ = inputs_.submittedAt;
    moved_ = false;
}

void PollCard::setInputs(PollCardInputs inputs) {
    const RenderSpec& now = inputs_.message.rendering;
    const RenderSpec& next = inputs.message.rendering;
    const bool same = now.id == next.id && now.rev == next.rev;
    // A snooze taken (the card stays, as in the Inbox): no second one on offer.
    const bool snoozeChanged = inputs_.message.snoozeCount != inputs.message.snoozeCount ||
                               inputs_.message.snoozedUntil != inputs.message.snoozedUntil;
    inputs_ = std::move(inputs);
    if (!same) {
        reload();
        rebuild();
        return;
    }
    if (snoozeChanged) {
        rebuild();
        return;
    }
    if (card_ != nullptr) {
        card_->setDepth(ItsmCard::depthForQueueCount(inputs_.queueCount));
        card_->setMaxHeight(inputs_.maxHeight);
        card_->setController(inputs_.controller);
    }
}

const std::vector<Question>& PollCard::questions() const { return inputs_.message.rendering.questions; }
int PollCard::questionCount() const { return static_cast<int>(questions().size()); }

const Question& PollCard::q() const {
    static const Question kNone;
    const int i = draft_.questionIndex();
    return i >= 0 && i < questionCount() ? questions()[i] : kNone;
}

bool PollCard::canSnooze() const {
    return !inputs_.message.rendering.sticky && !submittedAt_ && inputs_.message.snoozesRemaining() >= 1 &&
           !snoozedNow(this, inputs_.message);
}

QString PollCard::semanticLabel() const {
    return QStringLiteral("Poll from ") + inputs_.message.trust.companyName + QStringLiteral(", ") + inputs_.message.rendering.sender.team;
}

void PollCard::setDraft(AnswerDraft draft) {
    draft_ = std::move(draft);
    if (inputs_.onDraftChanged) {
        const auto onDraftChanged = inputs_.onDraftChanged;
        onDraftChanged(draft_);
    }
}

bool PollCard::answerHasFocus() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && entry_ != nullptr && (focus == entry_ || entry_->isAncestorOf(focus));
}

void PollCard::afterFrame(std::function<void()> step) {
    const std::weak_ptr<int> alive = life_;
    QTimer::singleShot(0, this, [this, alive, step = std::move(step)] {
        if (!alive.expired() && isVisible()) step();
    });
}

void PollCard::_forwardEntryFocus() { answerFocus_->focus(); }

QWidget* PollCard::answerEntry() const { return entry_; }

// --- building ----------------------------------------------------------------------------------

void PollCard::rebuild() {
    builtTheme_ = ItsmTheme::of(this);
    const ItsmClock clock = ItsmClock::of(this);
    const ItsmMessage& message = inputs_.message;
    const RenderSpec& s = message.rendering;
    const bool submitted = submittedAt_.has_value();

    if (card_ != nullptr) {
        // Later: a button of the old card may be the one whose handler is running now.
        layout()->removeWidget(card_);
        card_->hide();
        card_->deleteLater();
    }
    card_ = nullptr;
    snooze_ = nullptr;
    close_ = nullptr;
    page_ = nullptr;
    title_ = nullptr;
    progress_ = nullptr;
    progressSlot_ = nullptr;
    entry_ = nullptr;
    switcher_ = nullptr;
    height_ = nullptr;
    buttonsSlot_ = nullptr;
    prompt_ = nullptr;
    field_ = nullptr;
    errorSlot_ = nullptr;
    error_ = nullptr;
    primary_ = nullptr;
    back_ = nullptr;
    remind_ = nullptr;
    thanks_ = nullptr;

    // 1. Header.
    CampaignHeaderActions actions;
    if (canSnooze()) {
        actions.snooze = s.snooze;
        actions.remainingAfter = static_cast<int>(message.snoozesRemaining() - 1);
        actions.onSnooze = [this](const SnoozeOption& option) {
            if (inputs_.onSnooze) inputs_.onSnooze(option);
        };
    }
    if (submitted) {
        actions.onClose = [this] { call(inputs_.onFinish); };
    } else if (!s.sticky) {
        actions.onClose = [this] { call(inputs_.onDismiss); };
    }
    const CampaignHeader header = campaignTrustHeader(message, clock, std::move(actions));
    header_ = header.header;
    snooze_ = header.snooze;
    close_ = header.close;

    // 2. Body.
    QWidget* body = nullptr;
    if (submitted) {
        ThanksInputs thanks;
        thanks.firstName = inputs_.firstName;
        thanks.team = s.sender.team;
        thanks.answeredCount = draft_.answeredCount(questions());
        thanks.anonymous = s.anonymous;
        thanks.submittedAt = *submittedAt_;
        thanks.onClose = [this] { call(inputs_.onFinish); };
        thanks_ = new _ThanksBody(std::move(thanks));
        thanks_->setHovered(hovered_);
        body = thanks_;
    } else {
        body = buildPage();
    }

    // 3. Footer and 4. the frame.
    ItsmCardParts parts;
    parts.semanticLabel = semanticLabel();
    parts.header = header_;
    parts.body = body;
    parts.footer = new CampaignTrustFooter(message, inputs_.onOpenInbox);
    parts.primaryFocus = submitted ? static_cast<QWidget*>(thanks_->closeButton()) : entry_;
    if (!s.sticky) {
        if (submitted) {
            parts.onDismiss = [this] { call(inputs_.onFinish); };
        } else {
            parts.onDismiss = [this] { call(inputs_.onDismiss); };
        }
    }
    parts.depth = ItsmCard::depthForQueueCount(inputs_.queueCount);
    parts.maxHeight = inputs_.maxHeight;
    parts.controller = inputs_.controller;
    parts.shadow = inputs_.floating;
    card_ = new ItsmCard(std::move(parts));
    layout()->addWidget(card_);
    updateGeometry();
}

QWidget* PollCard::buildPage() {
    page_ = new QWidget;
    column(page_, {}, BodyColumn::kGap);
    const auto slot = [this] {
        auto* holder = new QWidget;
        column(holder);
        page_->layout()->addWidget(holder);
        return holder;
    };
    QWidget* titleSlot = slot();
    titleSlot->setObjectName(QStringLiteral("title-slot"));
    progressSlot_ = slot();
    switcher_ = new FadeThroughSwitcher(nullptr, QPointF(1, 0));
    height_ = new AnimatedHeight(switcher_);
    entry_ = new Entry(this, height_);
    page_->layout()->addWidget(entry_);
    buttonsSlot_ = slot();
    showPage();
    return page_;
}

void PollCard::showPage() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const RenderSpec& s = inputs_.message.rendering;
    const int i = draft_.questionIndex();
    const int n = questionCount();
    const bool scale = q().qtype == QuestionType::scale0to10;
    const int side = scale ? 12 : 16;
    const int extra = scale ? 4 : 0;
    page_->layout()->setContentsMargins(side, 12, side, 16);

    // Title: on the first page, when it says more than the first question.
    title_ = nullptr;
    QWidget* titleSlot = page_->findChild<QWidget*>(QStringLiteral("title-slot"), Qt::FindDirectChildrenOnly);
    if (i == 0 && n > 0 && s.title.trimmed() != questions().front().prompt.trimmed()) {
        title_ = new ItsmAutoDirText(s.title, theme->typography->bodyStrong, theme->colors->textPrimary);
        refill(titleSlot, inset(title_, extra));
    } else {
        refill(titleSlot, nullptr);
    }
    progress_ = new QuestionProgress(i, n);
    refill(progressSlot_, inset(progress_, extra));

    // The question block slides in from the side the user moves to.
    const bool animate = switcher_->current() != nullptr;
    switcher_->setDirection(QPointF(direction_, 0));
    switcher_->setChild(questionBlock(), QStringLiteral("q-") + q().id);
    if (animate) static_cast<AnimatedHeight*>(height_)->animate();
    refill(buttonsSlot_, inset(buttons(), extra));
    if (moved_ && prompt_ != nullptr) announce(prompt_);
}

QWidget* PollCard::questionBlock() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const RenderSpec& s = inputs_.message.rendering;
    const int extra = q().qtype == QuestionType::scale0to10 ? 4 : 0;
    auto* block = new QWidget;
    QVBoxLayout* rows = column(block, {}, BodyColumn::kGap);

    prompt_ = new ItsmAutoDirText(q().prompt, theme->typography->heading, c.textPrimary);
    prompt_->setAccessibleDescription(QStringLiteral("heading"));
    rows->addWidget(inset(prompt_, extra));
    if (draft_.questionIndex() == 0 && s.bodyMd && !s.bodyMd->trimmed().isEmpty()) {
        auto* markdown = new ItsmMarkdown(*s.bodyMd, inputs_.onLink, ItsmMarkdownStyle{&ItsmTypography::bodySmall, &ItsmColors::textSecondary});
        rows->addWidget(inset(new ItsmLayerBox(markdown, QMargins(12, 8, 12, 8)), extra));
    }
    if (q().help && !q().help->trimmed().isEmpty()) rows->addWidget(inset(new ItsmMetaRow(&ItsmGlyphs::info(), *q().help), extra));

    QuestionFieldArgs args;
    args.question = q();
    args.value = draft_[q().id];
    args.onChanged = [this](const AnswerValue& value) { _answer(value); };
    args.onSubmit = [this] { _nextOrSubmit(); };
    args.invalid = problem_.has_value();
    args.answerFocus = answerFocus_;
    field_ = new QuestionField(std::move(args));
    rows->addWidget(field_);

    errorSlot_ = new QWidget;
    column(errorSlot_, QMargins(extra, 0, extra, 0));
    rows->addWidget(errorSlot_);
    error_ = nullptr;
    errorSlot_->setVisible(false);
    if (problem_) setProblem(problem_);
    return block;
}

QWidget* PollCard::buttons() {
    const RenderSpec& s = inputs_.message.rendering;
    const int i = draft_.questionIndex();
    const bool last = i >= questionCount() - 1;
    primary_ = new ItsmButton(last ? s.effectivePrimaryLabel() : QStringLiteral("Next"), ItsmButtonKind::primary);
    primary_->setObjectName(QStringLiteral("poll-next"));
    if (last) {
        primary_->setWrap(true);
    } else {
        primary_->setTrailing(&ItsmGlyphs::chevronRight());
    }
    primary_->setOnPressed([this] { _nextOrSubmit(); });
    back_ = nullptr;
    remind_ = nullptr;

    if (i == 0 && canSnooze()) {
        auto* bar = new EqualButtonBar;
        bar->addButton(primary_);
        const SnoozeChoices choices{s.snooze};
        remind_ = new ItsmButton(QStringLiteral("Remind me later"), ItsmButtonKind::subtle);
        remind_->setHint(choices.firstHint() + QStringLiteral(". Your answers are kept."));
        remind_->setOnPressed([this, choices] {
            if (inputs_.onSnooze) inputs_.onSnooze(choices.firstPressed(this));
        });
        bar->addButton(remind_);
        return bar;
    }
    if (i > 0) {
        back_ = new ItsmButton(QStringLiteral("Back"));
        back_->setLeading(&ItsmGlyphs::chevronLeft());
        back_->setOnPressed([this, i] { _go(i - 1); });
    }
    return new EndsRow(back_, primary_);
}

void PollCard::setProblem(std::optional<AnswerProblem> problem) {
    problem_ = problem;
    if (errorSlot_ == nullptr) return;
    error_ = problem_ ? new InlineError(AnswerRules::message(q(), *problem_)) : nullptr;
    refill(errorSlot_, error_);
    refreshField();
}

void PollCard::relayout() {
    // The switcher places its page by hand: tell it the page's height may have changed.
    if (switcher_ == nullptr) return;
    if (QWidget* block = switcher_->current()) {
        if (QLayout* layout = block->layout()) layout->invalidate();
        block->updateGeometry();
    }
    switcher_->updateGeometry();
    height_->updateGeometry();
    entry_->updateGeometry();
}

void PollCard::refreshField() {
    if (field_ == nullptr) return;
    QuestionFieldArgs args = field_->field()->args();
    args.value = draft_[q().id];
    args.invalid = problem_.has_value();
    field_->setArgs(std::move(args));
    relayout();
}

// --- steps -------------------------------------------------------------------------------------

void PollCard::_answer(const AnswerValue& value) {
    if (submittedAt_ || questionCount() == 0) return;
    setDraft(draft_.withAnswer(q().id, value));
    if (problem_) {
        setProblem(AnswerRules::check(q(), draft_[q().id]));
    } else {
        refreshField();
    }
}

void PollCard::_go(int index) {
    if (submittedAt_ || page_ == nullptr) return;
    index = std::clamp(index, 0, std::max(0, questionCount() - 1));
    const bool hadFocus = answerHasFocus();
    direction_ = index > draft_.questionIndex() ? 1 : -1;
    moved_ = true;
    problem_.reset();
    setDraft(draft_.atQuestion(index));
    showPage();
    if (hadFocus) afterFrame([this] { answerFocus_->focus(); });
}

void PollCard::_nextOrSubmit() {
    if (submittedAt_ || questionCount() == 0) return;
    const int i = draft_.questionIndex();
    if (const auto problem = AnswerRules::check(q(), draft_[q().id])) {
        setProblem(problem);
        answerFocus_->focus();
        return;
    }
    if (i < questionCount() - 1) return _go(i + 1);
    for (int j = 0; j < questionCount(); ++j) {
        const Question& question = questions()[j];
        if (const auto problem = AnswerRules::check(question, draft_[question.id])) {
            if (j != i) _go(j);
            setProblem(problem);
            afterFrame([this] { answerFocus_->focus(); });
            return;
        }
    }
    _submit();
}

void PollCard::_submit() {
    const QDateTime now = ItsmClock::of(this).now;
    if (inputs_.onSubmit) {
        const auto onSubmit = inputs_.onSubmit;
        onSubmit(PollSubmission::from(inputs_.message.rendering, draft_, instantOf(now)));
    }
    const bool hadFocus = (primary_ != nullptr && primary_->hasFocus()) || answerHasFocus();
    submittedAt_ = now;
    rebuild();
    if (hadFocus) {
        afterFrame([this] {
            if (thanks_ != nullptr) thanks_->closeButton()->setFocus(Qt::OtherFocusReason);
        });
    }
}

QSize PollCard::sizeHint() const { return card_ != nullptr ? card_->sizeHint() : QWidget::sizeHint(); }

bool PollCard::event(QEvent* event) {
    const int type = event->type();
    if (type == QEvent::Enter || type == QEvent::Leave) {
        hovered_ = type == QEvent::Enter;
        if (thanks_ != nullptr) thanks_->setHovered(hovered_);
    } else if (type == QEvent::ParentChange && builtTheme_ != ItsmTheme::of(this) && !rebuildQueued_) {
        // Placed under another theme than the one it was built with (built before it had a parent).
        rebuildQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            rebuildQueued_ = false;
            rebuild();
        });
    } else if ((type == ItsmClock::changeEventType() || type == QEvent::ParentChange) && header_ != nullptr) {
        const ItsmClock clock = ItsmClock::of(this);
        header_->setSentText(clock.format.sentTime(itsmDateTime(inputs_.message.trust.sentAt), clock.now));
    } else if (type == ItsmTheme::changeEventType() && !rebuildQueued_) {
        // The announcement is still walking the old children: rebuild once it is done.
        rebuildQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            rebuildQueued_ = false;
            rebuild();
        });
    }
    return QWidget::event(event);
}
