#include "app/itsm/window/hotkey_scope.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace {

QHash<const QObject*, ItsmHotkeyHint>& scopes() {
    static QHash<const QObject*, ItsmHotkeyHint> table;
    return table;
}

void announce(QWidget* root) {
    const auto tell = [](QWidget* widget) {
        QEvent event(ItsmHotkeyScope::changeEventType());
        QCoreApplication::sendEvent(widget, &event);
    };
    // A widget that rebuilds on the news may delete others of the list: each is checked first.
    std::vector<QPointer<QWidget>> widgets{root};
    for (QWidget* child : root->findChildren<QWidget*>()) widgets.emplace_back(child);
    for (const QPointer<QWidget>& widget : widgets)
        if (widget) tell(widget);
}

}  // namespace

QEvent::Type ItsmHotkeyScope::changeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void ItsmHotkeyScope::place(QWidget* widget, std::optional<ItsmHotkeyHint> hint) {
    if (widget == nullptr) return;
    const ItsmHotkeyHint before = of(widget);
    auto& table = scopes();
    if (!hint) {
        if (table.remove(widget) == 0) return;
    } else {
        const auto found = table.find(widget);
        if (found == table.end()) {
            QObject::connect(widget, &QObject::destroyed, [widget] { scopes().remove(widget); });
            table.insert(widget, *hint);
        } else if (*found == *hint) {
            return;
        } else {
            *found = *hint;
        }
    }
    if (of(widget) != before) announce(widget);
}

ItsmHotkeyHint ItsmHotkeyScope::of(const QObject* context) {
    const auto& table = scopes();
    if (!table.isEmpty()) {
        for (const QObject* at = context; at != nullptr; at = at->parent()) {
            const auto found = table.constFind(at);
            if (found != table.constEnd()) return *found;
        }
    }
    return ItsmHotkeyHint::builtIn();
}
