#pragma once
// What a widget inside a card finds of it through its ancestors: the card itself (its focus node:
// it reports focus anywhere inside the card) and the card's controller. Widgets below a card
// hear `changeEventType()` when the card's controller changes.

#include <QEvent>

class ItsmCard;
class ItsmCardController;
class QObject;

class ItsmCardScope {
public:
    static ItsmCard* maybeFocusNodeOf(const QObject* context);
    static ItsmCardController* maybeControllerOf(const QObject* context);
    static QEvent::Type changeEventType();
};
