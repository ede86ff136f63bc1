#include "app/itsm/window/itsm_campaign_view.h"

#include <QTimer>
#include <QVBoxLayout>

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/ui/components/link_card.h"
#include "app/itsm/ui/components/notice_card.h"
#include "app/itsm/ui/components/poll_card.h"
#include "app/itsm/ui/components/quiz_card.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/link_scope.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/process/tick_source.h"

struct ItsmCampaignView::CardTurn {
    bool acting = false;
};

// Every card callback, bound to one engine operation for one campaign. Holds the engine by a
// guarded pointer: a card may outlive a torn-down engine by a turn of the loop.
struct ItsmCampaignView::Binder {
    QPointer<ItsmEngine> engine;
    QString id;
    // The card the callbacks belong to; gone once the view built another.
    std::weak_ptr<CardTurn> turn;
    QPointer<ItsmCampaignView> view;

    template <typename F>
    std::function<void()> call(F f) const {
        return [engine = engine, f = std::move(f)] {
            if (engine) f(*engine);
        };
    }
    // Acts at most once until the engine's answer reached the card: a double press, or a press
    // on a card already replaced, does nothing.
    template <typename F>
    std::function<void()> once(F f) const {
        return [engine = engine, turn = turn, view = view, f = std::move(f)] {
            const std::shared_ptr<CardTurn> held = turn.lock();
            if (!engine || !held || held->acting) return;
            held->acting = true;
            f(*engine);
            // The engine may have changed nothing (a refused snooze): the card still hears back.
            if (view) view->scheduleUpdate();
        };
    }
    std::function<void(const SnoozeOption&)> snooze() const {
        return [bound = *this](const SnoozeOption& option) {
            bound.once([id = bound.id, until = option.until](ItsmEngine& e) { e.snooze(id, until); })();
        };
    }
    ItsmMarkdown::LinkHandler bodyLink() const {
        return [engine = engine](const QUrl& url) {
            if (engine) engine->openBodyLink(url);
        };
    }
    std::function<void()> dismiss() const {
        return call([id = id](ItsmEngine& e) { e.dismiss(id); });
    }
    std::function<void()> finish() const {
        return call([id = id](ItsmEngine& e) { e.finish(id); });
    }
};

ItsmCampaignView::ItsmCampaignView(ItsmEngine& engine, ItsmCampaignViewInputs inputs, QWidget* parent)
    : QWidget(parent), engine_(engine), inputs_(std::move(inputs)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ItsmLinkScope::place(this, ItsmLinkScope([engine = QPointer<ItsmEngine>(&engine_)](
                                                 const QUrl& url) { return engine && engine->linkPolicy().allowsBodyLink(url); },
                                             &engine_, QByteArrayLiteral("linkPolicy().allowsBodyLink")));
    build();
    engineWatch_ = engine_.listen([this] { scheduleUpdate(); });
}

ItsmCampaignView::~ItsmCampaignView() = default;

ItsmCampaignView::Binder ItsmCampaignView::binder() const {
    // The callbacks schedule the view's own update; they never change it inside a const read.
    return Binder{&engine_, inputs_.message.rendering.id, cardTurn_, const_cast<ItsmCampaignView*>(this)};
}

QString ItsmCampaignView::keyOf(const RenderSpec& rendering) {
    return QStringLiteral("desk-") + rendering.id + u'-' + QString::number(rendering.rev);
}

int ItsmCampaignView::queueCount() const {
    const std::size_t visible = engine_.visible().size();
    return visible == 0 ? 1 : static_cast<int>(visible);
}

QStringList ItsmCampaignView::upNext() const {
    QStringList titles;
    const std::vector<ItsmMessage> visible = engine_.visible();
    for (std::size_t i = 1; i < visible.size() && i <= 2; ++i) titles << visible[i].rendering.title;
    return titles;
}

void ItsmCampaignView::setInputs(ItsmCampaignViewInputs inputs) {
    const bool newKey = keyOf(inputs.message.rendering) != key_;
    inputs_ = std::move(inputs);
    if (newKey) {
        build();
    } else {
        scheduleUpdate();
    }
}

void ItsmCampaignView::refresh() {
    if (keyOf(inputs_.message.rendering) != key_) {
        build();
    } else {
        update();
    }
}

void ItsmCampaignView::scheduleUpdate() {
    if (updateQueued_) return;
    updateQueued_ = true;
    QTimer::singleShot(0, this, guarded(QStringLiteral("ITSM: the campaign card could not follow the engine"), [this] {
                           updateQueued_ = false;
                           update();
                       }));
}

NoticeCardInputs ItsmCampaignView::noticeInputs() const {
    const RenderSpec& s = inputs_.message.rendering;
    const Binder bind = binder();
    NoticeCardInputs in;
    in.message = inputs_.message;
    in.onAcknowledge = bind.once([id = s.id](ItsmEngine& e) { e.acknowledge(id); });
    in.onSnooze = bind.snooze();
    in.onDismiss = bind.dismiss();
    in.onOpenInbox = inputs_.onOpenInbox;
    in.onLink = bind.bodyLink();
    in.queueCount = queueCount();
    in.upNext = upNext();
    if (const auto at = engine_.acknowledgedAt(s.id)) in.acknowledgedAt = itsmDateTime(*at);
    in.maxHeight = inputs_.maxHeight;
    in.controller = inputs_.controller;
    in.floating = inputs_.floating;
    return in;
}

PollCardInputs ItsmCampaignView::pollInputs() const {
    const RenderSpec& s = inputs_.message.rendering;
    const Binder bind = binder();
    PollCardInputs in;
    in.message = inputs_.message;
    in.draft = engine_.draftFor(s.id);
    in.onDraftChanged = [engine = bind.engine, id = s.id](const AnswerDraft& draft) {
        if (engine) engine->draftChanged(id, draft);
    };
    in.onSubmit = [engine = bind.engine](const PollSubmission& submission) {
        if (engine) engine->submitPoll(submission);
    };
    in.onSnooze = bind.snooze();
    in.onDismiss = bind.dismiss();
    in.onFinish = bind.finish();
    in.onOpenInbox = inputs_.onOpenInbox;
    in.onLink = bind.bodyLink();
    in.firstName = engine_.firstName();
    if (const auto at = engine_.submittedAt(s.id)) in.submittedAt = itsmDateTime(*at);
    in.queueCount = queueCount();
    in.maxHeight = inputs_.maxHeight;
    in.controller = inputs_.controller;
    in.floating = inputs_.floating;
    return in;
}

LinkCardInputs ItsmCampaignView::linkInputs() const {
    const RenderSpec& s = inputs_.message.rendering;
    const Binder bind = binder();
    LinkCardInputs in;
    in.message = inputs_.message;
    in.linkPolicy = engine_.linkPolicy();
    in.onOpen = [engine = bind.engine](const LinkOpenIntent& intent) {
        if (engine) engine->openLink(intent);
    };
    in.onSnooze = bind.snooze();
    in.onDismiss = bind.dismiss();
    in.onOpenInbox = inputs_.onOpenInbox;
    in.onLink = bind.bodyLink();
    in.queueCount = queueCount();
    in.openFailed = engine_.openFailed(s.id);
    in.maxHeight = inputs_.maxHeight;
    in.controller = inputs_.controller;
    in.floating = inputs_.floating;
    return in;
}

QuizCardInputs ItsmCampaignView::quizInputs() const {
    const RenderSpec& s = inputs_.message.rendering;
    const Binder bind = binder();
    QuizCardInputs in;
    in.message = inputs_.message;
    // A campaign the engine no longer holds has no countdown to follow.
    const bool held = engine_._recordOf(s.id) != nullptr;
    in.timer = held ? &engine_.timerFor(s.id) : nullptr;
    const QuizView view = held ? engine_.quizView(s.id) : QuizView{};
    in.phase = view.kind;
    in.draft = held ? engine_.draftFor(s.id) : std::nullopt;
    in.onDraftChanged = [engine = bind.engine, id = s.id](const AnswerDraft& draft) {
        if (engine) engine->draftChanged(id, draft);
    };
    in.onStart = bind.call([id = s.id](ItsmEngine& e) { e.quizStarted(id); });
    in.onSubmit = [engine = bind.engine](const QuizSubmission& submission) {
        if (engine) engine->submitQuiz(submission);
    };
    in.result = view.result;
    if (view.timedOutAt) in.timedOutAt = static_cast<int>(*view.timedOutAt);
    in.onSnooze = bind.snooze();
    in.onFinish = bind.finish();
    in.onOpenInbox = inputs_.onOpenInbox;
    in.onLink = bind.bodyLink();
    in.queueCount = queueCount();
    in.maxHeight = inputs_.maxHeight;
    in.controller = inputs_.controller;
    in.floating = inputs_.floating;
    in.attempt = view.attempt;
    in.attemptsUsed = view.storedAttempt;
    in.retakeOffered = view.retakeOffered;
    in.onRetake = bind.call([id = s.id](ItsmEngine& e) { e.retakeQuiz(id); });
    in.onFinishWithoutPassing = bind.call([id = s.id](ItsmEngine& e) { e.finishQuizWithoutPassing(id); });
    return in;
}

void ItsmCampaignView::build() {
    if (card_) {
        // The old card may be inside its own handler: it goes on the next turn.
        card_->hide();
        card_->setParent(nullptr);
        card_->deleteLater();
    }
    key_ = keyOf(inputs_.message.rendering);
    cardTurn_ = std::make_shared<CardTurn>();
    QWidget* card = nullptr;
    switch (inputs_.message.rendering.type) {
        case CampaignType::notice:
            card = new NoticeCard(noticeInputs(), this);
            break;
        case CampaignType::link:
            card = new LinkCard(linkInputs(), this);
            break;
        case CampaignType::poll:
            card = new PollCard(pollInputs(), this);
            break;
        case CampaignType::quiz:
            card = new QuizCard(quizInputs(), this);
            break;
    }
    card_ = card;
    cardClock_ = ItsmClock::of(this);
    cardTheme_ = ItsmTheme::of(this);
    layout()->addWidget(card);
    updateGeometry();
}

bool ItsmCampaignView::event(QEvent* event) {
    // A host may place the view inside a box that gets its own place only later: the first
    // show is the latest moment the card reads it.
    switch (event->type()) {
    case QEvent::ParentChange:
        followPlace();
        break;
    case QEvent::Show:
        // Shown again after hours: the card's times are read now, then every minute while shown.
        if (!followPlace()) refreshTimes();
        if (!minuteTick_)
            minuteTick_ = tickSource().every(std::chrono::minutes(1),
                                             guarded(QStringLiteral("ITSM: the campaign card could not read the clock"), [this] { refreshTimes(); }));
        break;
    case QEvent::Hide:
        minuteTick_.reset();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ItsmCampaignView::refreshTimes() {
    if (card_) ItsmClock::announce(card_);
}

bool ItsmCampaignView::followPlace() {
    if (!card_) return false;
    const ItsmClock clock = ItsmClock::of(this);
    const std::shared_ptr<const ItsmTheme> theme = ItsmTheme::of(this);
    // The card's time words change with the format and the day; the fallback clock's present
    // moves on every read, which alone changes none of them.
    const auto day = [](const ItsmClock& c) { return c.format.local(c.now).date(); };
    const bool clockChanged = !(clock.format == cardClock_.format) || day(clock) != day(cardClock_);
    const bool themeChanged = theme != cardTheme_;
    cardClock_ = clock;
    cardTheme_ = theme;
    // The cards' own handlers redo what the clock or theme shaped.
    if (clockChanged) ItsmClock::announce(card_);
    if (themeChanged && card_) ItsmTheme::announce(card_);
    return clockChanged;
}

void ItsmCampaignView::update() {
    if (!card_) return;
    if (keyOf(inputs_.message.rendering) != key_) {
        build();
        return;
    }
    // The engine's newest view of this message (snooze count, branding), when it still has one.
    if (std::optional<ItsmMessage> latest = engine_.message(inputs_.message.rendering.id); latest && keyOf(latest->rendering) == key_)
        inputs_.message = std::move(*latest);
    if (auto* notice = dynamic_cast<NoticeCard*>(card_.data())) {
        notice->setInputs(noticeInputs());
    } else if (auto* poll = dynamic_cast<PollCard*>(card_.data())) {
        poll->setInputs(pollInputs());
    } else if (auto* link = dynamic_cast<LinkCard*>(card_.data())) {
        link->setInputs(linkInputs());
    } else if (auto* quiz = dynamic_cast<QuizCard*>(card_.data())) {
        quiz->setInputs(quizInputs());
    }
    // The engine's answer has reached the card: its actions act again.
    cardTurn_->acting = false;
    updateGeometry();
}

QSize ItsmCampaignView::sizeHint() const { return card_ ? card_->sizeHint() : QWidget::sizeHint(); }
