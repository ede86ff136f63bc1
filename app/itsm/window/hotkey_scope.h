#pragma once
// The hotkey hint over a subtree of cards: placed on a widget and found from any widget below
// it through its ancestors. Placing a hint that differs from the one there tells the subtree
// with `changeEventType()`, so cards rebind their shortcut and key caps.

#include <QEvent>

#include <optional>

#include "app/itsm/window/itsm_hotkey.h"

class QObject;
class QWidget;

class ItsmHotkeyScope {
public:
    // `hint` over `widget` and its subtree; none removes the scope.
    static void place(QWidget* widget, std::optional<ItsmHotkeyHint> hint);
    // The nearest scope's hint, else the built-in hint.
    static ItsmHotkeyHint of(const QObject* context);
    static QEvent::Type changeEventType();
};
