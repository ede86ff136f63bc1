#include "app/shell/app/shell_startup.h"

QString enumText(TrayRoute route) {
    switch (route) {
        case TrayRoute::shellToggle: return QStringLiteral("TrayRoute.shellToggle");
        case TrayRoute::menu: return QStringLiteral("TrayRoute.menu");
        case TrayRoute::none: return QStringLiteral("TrayRoute.none");
    }
    return {};
}

TrayRoute trayRouteFor(const QString& event) { return trayRouteForKind(event, TrayKind::anchoredItem); }

TrayRoute trayRouteForKind(const QString& event, TrayKind kind) {
    if (event == u"click") return kind == TrayKind::menuOnly ? TrayRoute::menu : TrayRoute::shellToggle;
    if (event == u"right-click") return TrayRoute::menu;
    return TrayRoute::none;
}
