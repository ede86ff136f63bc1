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

// Every card callback, bound to one engine operation for one campaign. Holds the engine by a
// guarded pointer: a card may outlive a torn-down engine by a turn of the loop.
struct ItsmCampaignView::Binder {
    QPointer<ItsmEngine> engine;
    QString id;

    template <typename F>
    std::function<void()> call(F f) const {
        return [engine = engine, f = std::move(f)] {
            if (engine) f(*engine);
        };
    }
    std::function<void(const SnoozeOption&)> snooze() const {
        return [engine = engine, id = id](const SnoozeOption& option) {
            if (engine) engine->snooze(id, option.until);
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
    const Binder bind{&engine_, s.id};
    NoticeCardInputs in;
    in.message = inputs_.message;
    in.onAcknowledge = bind.call([id = s.id](ItsmEngine& e) { e.acknowledge(id); });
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
    const Binder bind{&engine_, s.id};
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
    const Binder bind{&engine_, s.id};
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
    const Binder bind{&engine_, s.id};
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
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) followPlace();
    return QWidget::event(event);
}

void ItsmCampaignView::followPlace() {
    if (!card_) return;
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
    updateGeometry();
}

QSize ItsmCampaignView::sizeHint() const { return card_ ? card_->sizeHint() : QWidget::sizeHint(); }
