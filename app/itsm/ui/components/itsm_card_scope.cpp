#include "app/itsm/ui/components/itsm_card_scope.h"

#include <QObject>

#include "app/itsm/ui/components/itsm_card.h"

ItsmCard* ItsmCardScope::maybeFocusNodeOf(const QObject* context) {
    for (const QObject* at = context; at != nullptr; at = at->parent()) {
        if (auto* card = dynamic_cast<ItsmCard*>(const_cast<QObject*>(at))) return card;
    }
    return nullptr;
}

ItsmCardController* ItsmCardScope::maybeControllerOf(const QObject* context) {
    ItsmCard* card = maybeFocusNodeOf(context);
    return card != nullptr ? card->controller() : nullptr;
}

QEvent::Type ItsmCardScope::changeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
