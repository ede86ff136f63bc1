#include "app/itsm/ui/foundation/link_scope.h"

#include <QCoreApplication>
#include <QHash>
#include <QWidget>

namespace {

QHash<const QObject*, ItsmLinkScope>& scopeTable() {
    static QHash<const QObject*, ItsmLinkScope> table;
    return table;
}

void announce(QWidget* root) {
    const auto tell = [](QWidget* widget) {
        QEvent event(ItsmLinkScope::changeEventType());
        QCoreApplication::sendEvent(widget, &event);
    };
    tell(root);
    for (QWidget* child : root->findChildren<QWidget*>()) tell(child);
}

}  // namespace

QEvent::Type ItsmLinkScope::changeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void ItsmLinkScope::place(QWidget* widget, std::optional<ItsmLinkScope> scope) {
    if (widget == nullptr) return;
    auto& table = scopeTable();
    const auto found = table.find(widget);
    const bool had = found != table.end();
    if (had && scope && *found == *scope) {
        *found = std::move(*scope);  // the same identity: nothing below needs to know
        return;
    }
    if (!had && !scope) return;
    if (scope) {
        if (!had) QObject::connect(widget, &QObject::destroyed, [widget] { scopeTable().remove(widget); });
        table.insert(widget, std::move(*scope));
    } else {
        table.erase(found);
    }
    announce(widget);
}

const ItsmLinkScope* ItsmLinkScope::maybeOf(const QObject* context) {
    const auto& table = scopeTable();
    if (table.isEmpty()) return nullptr;
    for (const QObject* at = context; at != nullptr; at = at->parent()) {
        const auto entry = table.constFind(at);
        if (entry != table.constEnd()) return &*entry;
    }
    return nullptr;
}
