#include "app/itsm/window/card_host.h"

#include <QPaintEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/itsm/window/hotkey_scope.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/itsm/window/window_mode_controller.h"

ItsmCardHost::ItsmCardHost(WindowModeController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    const auto changed = guarded(QStringLiteral("ITSM: card host rebuild failed"), [this] { rebuild(); });
    controllerWatch_ = controller_.listen(changed);
    engineWatch_ = controller_.engine().listen(changed);
    rebuild();
}

ItsmCardHost::~ItsmCardHost() {
    // The card goes before the members its filter reads.
    if (measure_) measure_->removeEventFilter(this);
    delete measure_.data();
}

void ItsmCardHost::forget() {
    if (measure_) measure_->removeEventFilter(this);
    delete measure_.data();  // the presence and the card go with it
    measure_.clear();
    presence_.clear();
    view_.clear();
}

void ItsmCardHost::rebuild() {
    const std::optional<ItsmMessage> current = controller_.engine().current();
    // A leaving card plays its exit with its old content.
    if (controller_.leaving() && view_) return;
    if (!current) {
        if (controller_.cardShown() && view_) return;
        forget();
        paintPending_.reset();
        return;
    }
    if (current->rendering.id != lastPaintedId_) {
        paintPending_ = current->rendering.id;
        update();
    }

    ItsmCampaignViewInputs inputs;
    inputs.message = *current;
    inputs.maxHeight = static_cast<int>(std::floor(controller_.maxCardHeight()));
    inputs.controller = &controller_.cardController();
    inputs.onOpenInbox = [controller = &controller_] { controller->openInbox(); };
    inputs.floating = true;
    if (!view_) {
        view_ = new ItsmCampaignView(controller_.engine(), std::move(inputs));
        presence_ = new ItsmPresence(&controller_.presence(), view_, ItsmPresenceKind::card, QPointF(0, 1), QPointF(1, 1));
        measure_ = new MeasureSize(presence_, [controller = &controller_](QSize size) {
            controller->onCardMeasured(size.height());
        }, this);
        measure_->installEventFilter(this);
        measure_->show();
    } else {
        view_->setInputs(std::move(inputs));
    }
    ItsmHotkeyScope::place(presence_, controller_.hotkeyHint());
    relayout();
}

int ItsmCardHost::cardHeight() const {
    if (!measure_) return 0;
    const int wanted = measure_->hasHeightForWidth() ? measure_->heightForWidth(kCardWidth) : measure_->sizeHint().height();
    return std::clamp(wanted, 0, static_cast<int>(std::floor(controller_.maxCardHeight())));
}

QRect ItsmCardHost::cardBox() const {
    const QMarginsF padding = controller_.cardPadding().value_or(QMarginsF(kDefaultInset, kDefaultInset, kDefaultInset, kDefaultInset));
    const QRect inner = rect().marginsRemoved(padding.toMargins());
    const int height = cardHeight();
    // Bottom centre; free to overflow a smaller window.
    return QRect(inner.x() + (inner.width() - kCardWidth) / 2, inner.y() + inner.height() - height, kCardWidth, height);
}

void ItsmCardHost::relayout() {
    // Also while the window is hidden: the controller measures the card before it shows it.
    if (measure_) measure_->place(cardBox());
}

bool ItsmCardHost::eventFilter(QObject* watched, QEvent* event) {
    // The card asked for a new size (a panel opened, a text changed): the box follows it.
    if (watched == measure_ && event->type() == QEvent::LayoutRequest) relayout();
    return QWidget::eventFilter(watched, event);
}

void ItsmCardHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void ItsmCardHost::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!paintPending_ || reportQueued_) return;
    // Reported after this frame, when the host is still on screen; otherwise the next paint tries again.
    reportQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        guarded(QStringLiteral("ITSM: card paint report failed"),
                [this] {
                    reportQueued_ = false;
                    if (!paintPending_ || !isVisible() || visibleRegion().isEmpty()) return;
                    const QString id = *std::exchange(paintPending_, std::nullopt);
                    lastPaintedId_ = id;
                    controller_.onCardPainted(id);
                }),
        Qt::QueuedConnection);
}
