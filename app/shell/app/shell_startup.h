#pragma once
// Where a tray event goes: the shell's flyout, the tray menu or nowhere. A menu-only tray opens
// its menu on either click.

#include <QString>

enum class TrayRoute { shellToggle, menu, none };
QString enumText(TrayRoute route);  // "TrayRoute.shellToggle", …
// How the platform reports tray clicks: a click with the icon's rectangle, only a menu, or clicks
// on an item whose rectangle is known (this platform's).
enum class TrayKind { clickAndRect, menuOnly, anchoredItem };

// Routing for ordinary trays: "click" toggles the shell, "right-click" opens the menu.
TrayRoute trayRouteFor(const QString& event);
TrayRoute trayRouteForKind(const QString& event, TrayKind kind);
