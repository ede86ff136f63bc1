#include "app/itsm/ui/components/sticky_ack_button.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>

#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/itsm_card_controller.h"
#include "app/itsm/ui/components/itsm_card_scope.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/platform/inspectable.h"

namespace {

bool within(const QWidget* outer, const QWidget* widget) { return outer != nullptr && widget != nullptr && (widget == outer || outer->isAncestorOf(widget)); }

}  // namespace

StickyAckButton::StickyAckButton(QString label, std::function<void()> onPressed, ItsmButtonKind kind, bool large,
                                 std::optional<QString> hint, QWidget* parent)
    : ItsmButton(std::move(label), kind, parent), onPressed_(std::move(onPressed)), hint_(std::move(hint)) {
    setLarge(large);
    setWrap(true);
    setOnPressed([this] {
        if (armed_ && onPressed_) onPressed_();
    });
    ItsmButton::setOnFocusChange([this](bool focused) {
        if (onFocus_) onFocus_(focused);
    });
    setOverlay([this](QPainter& painter, const QRectF& box) {
        if (armed_ || !progressRunning_) return;
        const ItsmThemePtr theme = ItsmTheme::of(this);
        QColor line = this->kind() == ItsmButtonKind::primary ? theme->colors->onAccent : theme->colors->accent;
        line.setAlphaF(line.alphaF() * 0.55);
        painter.fillRect(QRectF(box.left(), box.bottom() - 2, box.width() * progress(), 2), line);
    });
    // Every pointer-down anywhere in the app, the snooze menu included, counts as recent.
    qApp->installEventFilter(this);
    // Not armed until it sits in its card; the wait starts once it is attached there.
    armed_ = false;
    refreshSemantics();
}

StickyAckButton::~StickyAckButton() {
    qApp->removeEventFilter(this);
    QObject::disconnect(focusConnection_);
}

double StickyAckButton::progress() const {
    if (armed_ || !progressRunning_) return 0;
    const auto elapsed = ItsmAnimationClock::now() - progressStart_;
    return std::clamp(double(elapsed.count()) / double(kArmDelay.count()), 0.0, 1.0);
}

void StickyAckButton::_disarm(bool initial) {
    const int generation = ++*armGeneration_;
    armed_ = false;
    std::weak_ptr<int> alive = armGeneration_;
    ItsmAnimationClock::singleShot(kArmDelay, this, [this, generation, alive] {
        const auto still = alive.lock();
        if (still && *still == generation) _arm();
    });
    progressRunning_ = !ItsmTheme::of(this)->motion->reduced;
    progressStart_ = ItsmAnimationClock::now();
    refreshSemantics();
    if (!initial) update();
    frame();
}

void StickyAckButton::_arm() {
    ++*armGeneration_;
    progressRunning_ = false;
    if (armed_) return;
    armed_ = true;
    refreshSemantics();
    update();
}

void StickyAckButton::frame() {
    if (!progressRunning_ || armed_ || framing_) return;
    framing_ = true;
    ItsmAnimationClock::singleShot(std::chrono::milliseconds(16), this, [this] {
        framing_ = false;
        update();
        frame();
    });
}

void StickyAckButton::refreshSemantics() {
    setHint(armed_ ? hint_.value_or(QString()) : QStringLiteral("Available in a moment"));
    setSemanticEnabled(armed_);
}

void StickyAckButton::attach() {
    ItsmCard* card = ItsmCardScope::maybeFocusNodeOf(this);
    if (card != card_.data()) {
        QObject::disconnect(focusConnection_);
        card_ = card;
        cardHadFocus_ = card != nullptr && card->hasFocusInside();
        if (card_ != nullptr) {
            focusConnection_ = QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
                const bool has = within(card_, now);
                if (has != cardHadFocus_) {
                    cardHadFocus_ = has;
                    cardFocusChanged(has);
                }
            });
        }
    }
    ItsmCardController* controller = ItsmCardScope::maybeControllerOf(this);
    if (controller != controller_ || !attached_) {
        controller_ = controller;
        lastShown_ = controller_ != nullptr ? controller_->shownCounter().value() : 0;
        shownListener_ = controller_ != nullptr ? controller_->shownCounter().changes().listen([this](const int& count) { shownChanged(count); })
                                                : Broadcast<int>::Subscription();
    }
}

void StickyAckButton::cardFocusChanged(bool hasFocus) {
    if (!hasFocus) {
        _arm();
        return;
    }
    const bool fromClick = controller_ != nullptr && controller_->takeClickFocus();
    if (!recentPointer_ && !fromClick) _disarm(false);
}

void StickyAckButton::shownChanged(int count) {
    if (count == lastShown_) return;
    lastShown_ = count;
    _disarm(false);
}

bool StickyAckButton::event(QEvent* event) {
    if (event->type() == QEvent::Polish && !attached_) {
        // Its dependencies resolve once it is in its window: attach, then the first wait.
        attach();
        attached_ = true;
        _disarm(true);
    } else if (attached_ && (event->type() == QEvent::ParentChange || event->type() == ItsmCardScope::changeEventType())) {
        attach();
    }
    return ItsmButton::event(event);
}

bool StickyAckButton::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && itsmInspectable(watched) && watched->isWidgetType()) {
        recentPointer_ = true;
        const int generation = ++*pointerGeneration_;
        std::weak_ptr<int> alive = pointerGeneration_;
        ItsmAnimationClock::singleShot(kRecentPointer, this, [this, generation, alive] {
            const auto still = alive.lock();
            if (still && *still == generation) recentPointer_ = false;
        });
    }
    return ItsmButton::eventFilter(watched, event);
}
