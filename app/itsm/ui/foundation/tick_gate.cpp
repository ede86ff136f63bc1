#include "app/itsm/ui/foundation/tick_gate.h"

#include <QWidget>

#include "app/platform/inspectable.h"

bool itsmTickingAt(const QWidget* widget) {
    if (widget == nullptr) return true;
    const QWidget* child = widget;
    for (const QWidget* at = widget->parentWidget(); at != nullptr; child = at, at = at->parentWidget()) {
        if (!itsmInspectable(at)) continue;
        if (const auto* gate = dynamic_cast<const ItsmTickGate*>(at); gate != nullptr && !gate->ticksBelow(child)) return false;
    }
    return true;
}

void itsmResumeTickingBelow(QWidget* root) {
    if (root == nullptr) return;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!itsmInspectable(widget)) continue;
        if (auto* animation = dynamic_cast<ItsmPausableAnimation*>(widget)) animation->resumeTicking();
    }
}
