#include "app/itsm/ui/foundation/entrance_input.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

ItsmEntranceInput::ItsmEntranceInput(QWidget* host, Hooks hooks) : QObject(host), host_(host), hooks_(std::move(hooks)) {
    host_->installEventFilter(this);
}

void ItsmEntranceInput::arm() {
    if (armed_) return;
    armed_ = true;
    qApp->installEventFilter(this);  // keys go to the focused control, wherever it is
}

void ItsmEntranceInput::disarm() {
    if (!armed_) return;
    armed_ = false;
    qApp->removeEventFilter(this);
}

bool ItsmEntranceInput::eventFilter(QObject* watched, QEvent* event) {
    if (forwarding_) return false;
    try {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::InputMethod: {
                if (!armed_ || !watched->isWidgetType()) break;
                QWidget* content = hooks_.content ? hooks_.content() : nullptr;
                auto* receiver = static_cast<QWidget*>(watched);
                if (content != nullptr && (receiver == content || content->isAncestorOf(receiver))) {
                    disarm();
                    hooks_.settle();
                }
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                if (watched == host_ && armed_) return pressed(static_cast<QMouseEvent*>(event));
                break;
            case QEvent::MouseMove:
            case QEvent::MouseButtonRelease:
                if (watched == host_ && target_ != nullptr) {
                    forward(static_cast<QMouseEvent*>(event));
                    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
                        target_ = nullptr;
                    return true;
                }
                break;
            default:
                break;
        }
    } catch (const std::exception&) {
        forwarding_ = false;  // the event goes on unforwarded
    }
    return false;
}

bool ItsmEntranceInput::pressed(QMouseEvent* event) {
    QWidget* content = hooks_.content ? hooks_.content() : nullptr;
    if (content == nullptr) return false;
    // Where the user saw the control: mapped while the picture still stands for it.
    const QPointF seen = event->position();
    const QPointF inContent = hooks_.toContent ? hooks_.toContent(seen) : content->mapFrom(host_, seen);
    disarm();
    hooks_.settle();
    QWidget* target = content->childAt(inContent.toPoint());
    if (target == nullptr) target = content;
    if (!content->rect().contains(inContent.toPoint())) return false;
    target_ = target;
    shift_ = inContent - content->mapFrom(host_, seen);
    // Focus follows the click as it would for a press delivered straight to the control.
    for (QWidget* w = target; w != nullptr && w != host_; w = w->parentWidget()) {
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            w->setFocus(Qt::MouseFocusReason);
            break;
        }
    }
    forward(event);
    return true;
}

void ItsmEntranceInput::forward(QMouseEvent* event) {
    const QPointF local = target_->mapFrom(host_, event->position()) + shift_;
    QMouseEvent copy(event->type(), local, event->scenePosition(), event->globalPosition(), event->button(), event->buttons(),
                     event->modifiers(), event->pointingDevice());
    forwarding_ = true;
    QApplication::sendEvent(target_, &copy);
    forwarding_ = false;
}
