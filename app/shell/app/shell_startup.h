#pragma once
// Where a tray event goes: the shell's flyout, the tray menu or nowhere. A menu-only tray opens
// its menu on either click.

#include <QString>

enum class TrayRoute { shellToggle, menu, none };
enum class TrayKind { standard, menuOnly };

// Routing for ordinary trays: "click" toggles the shell, "right-click" opens the menu.
TrayRoute trayRouteFor(const QString& event);
TrayRoute trayRouteForKind(const QString& event, TrayKind kind);
