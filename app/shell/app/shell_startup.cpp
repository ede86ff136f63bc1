#include "app/shell/app/shell_startup.h"

TrayRoute trayRouteFor(const QString& event) { return trayRouteForKind(event, TrayKind::anchoredItem); }

TrayRoute trayRouteForKind(const QString& event, TrayKind kind) {
    if (event == u"click") return kind == TrayKind::menuOnly ? TrayRoute::menu : TrayRoute::shellToggle;
    if (event == u"right-click") return TrayRoute::menu;
    return TrayRoute::none;
}
