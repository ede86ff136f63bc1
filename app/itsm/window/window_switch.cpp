/*
 * Holds the app's pages and the campaign card as two children of one window and swaps them by
 * moving their geometry, not by hiding them. A controller change leads to `rebuild`, which creates
 * or deletes the card to suit the mode, then to `relayout`, which places both. `cardUp` decides
 * which of the two is on stage.
 */
#include "app/itsm/window/window_switch.h"

#include <QResizeEvent>

#include <utility>

#include "app/itsm/itsm_runtime.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/ui/foundation/keyboard_shortcuts.h"
#include "app/itsm/window/card_host.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/itsm/window/window_mode_controller.h"

namespace {

// Off stage: laid out at its size, but beyond the window's right edge, where nothing paints it.
QRect offStage(const QRect& area) { return area.translated(area.width() + 64, 0); }

// Follows the runtime's controller for the life of the switch.
class RuntimeFollower : public QObject {
public:
    explicit RuntimeFollower(ItsmWindowSwitch* owner)
        : QObject(owner),
          watch_(ItsmRuntime::window().changes().listen(guarded(QStringLiteral("ITSM: window switch failed"),
                                                      [owner](WindowModeController* controller) { owner->setController(controller); }))) {}

private:
    Broadcast<WindowModeController*>::Subscription watch_;
};

}  // namespace

ItsmWindowSwitch::ItsmWindowSwitch(WindowModeController* controller, QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child != nullptr ? child : new QWidget) {
    setAttribute(Qt::WA_TranslucentBackground);
    child_->setParent(this);
    // `setParent` hides a widget, so the pages must be shown again.
    child_->show();
    setController(controller);
}

ItsmWindowSwitch::~ItsmWindowSwitch() = default;

void ItsmWindowSwitch::setController(WindowModeController* controller) {
    if (controller == controller_) {
        rebuild();
        return;
    }
    // The old card holds a reference to the old controller, so it goes before the switch. If it
    // stayed, `rebuild` would keep it, as it builds a card only when there is none.
    controllerWatch_ = {};
    delete cardShortcuts_.data();
    cardShortcuts_.clear();
    cardHost_.clear();
    controller_ = controller;
    if (controller_ != nullptr)
        controllerWatch_ = controller_->listen(guarded(QStringLiteral("ITSM: window switch failed"), [this] { rebuild(); }));
    rebuild();
}

bool ItsmWindowSwitch::cardUp() const {
    // While the controller measures, the card exists but the pages stay in view.
    return controller_ != nullptr && controller_->mode() == ItsmViewMode::widget && !controller_->measuring();
}

bool ItsmWindowSwitch::ticksBelow(const QWidget* child) const { return child != child_ || !cardUp(); }

bool ItsmWindowSwitch::onStage(const QWidget* widget) const {
    return widget != nullptr && widget->parentWidget() != nullptr && rect().intersects(widget->geometry());
}

void ItsmWindowSwitch::rebuild() {
    const bool cardMode = controller_ != nullptr && controller_->mode() == ItsmViewMode::widget;
    // Measuring does not matter here: the card must already be laid out off stage for its height
    // to be known.
    if (cardMode && !cardShortcuts_) {
        cardHost_ = new ItsmCardHost(*controller_);
        cardShortcuts_ = new ItsmKeyboardShortcuts(cardHost_, this);
        cardShortcuts_->show();
    } else if (!cardMode && cardShortcuts_) {
        delete cardShortcuts_.data();
        cardShortcuts_.clear();
        cardHost_.clear();
    }
    relayout();
}

void ItsmWindowSwitch::relayout() {
    const bool up = cardUp();
    // In a window 400 wide the hidden child starts at x = 464, so `onStage` finds no overlap with
    // it.
    if (child_) child_->setGeometry(up ? offStage(rect()) : rect());
    if (cardShortcuts_) {
        cardShortcuts_->setGeometry(up ? rect() : offStage(rect()));
        if (up) cardShortcuts_->raise();
    }
    // The pages' animations noticed the pause at their next frame; they are told when it ends.
    const bool wasPaused = std::exchange(pagesPaused_, up);
    // Only the step from card to pages resumes ticking; a plain resize leaves `wasPaused` equal to
    // `up`.
    if (wasPaused && !up && child_) itsmResumeTickingBelow(child_);
}

void ItsmWindowSwitch::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

QWidget* itsmWindowBuilder(QWidget* child) {
    auto* windowSwitch = new ItsmWindowSwitch(ItsmRuntime::window().value(), child);
    // The switch starts with the current controller; the follower, its child, passes on later
    // ones.
    new RuntimeFollower(windowSwitch);
    return windowSwitch;
}
