#pragma once
// The tray icon and its menu as values: the icon (normal, a badge of waiting messages, critical,
// offline) and its asset paths, the tooltip that spells the state out, the menu's entries, and
// the rows a tray of each kind shows. The coordinator builds them on every rebuild and applies
// a view only when it changed.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "app/itsm/ui/foundation/time_format.h"
#include "app/shell/app/shell_startup.h"
#include "app/shell/model/protection.h"
#include "app/shell/model/ztna.h"

enum class TrayMenuAction { open, inbox, secureAccess, about };
enum class TrayIconKind { normal, badge, critical, offline };
enum class ShellTrayCommand { action, showMessage, closeWindow };
// The brightness of the menu bar the icon sits on.
enum class TaskbarTheme { light, dark };
QString valueName(TaskbarTheme theme);  // "light", "dark"

struct TrayMenuEntry {
    bool separator = false;
    std::optional<TrayMenuAction> action;
    QString label;
    std::optional<QString> detail;

    // The label, with the detail after a tab when there is one.
    QString nativeLabel() const;
    bool operator==(const TrayMenuEntry&) const = default;
};

class TrayIconState {
public:
    static constexpr int kSizes[] = {16, 20, 24, 32, 48};

    TrayIconKind kind = TrayIconKind::normal;
    int count = 0;  // only for a badge

    static TrayIconState select(const ProtectionSnapshot& snapshot, int attention);
    // "1" … "9", or "9+"; none but for a badge.
    std::optional<QString> badgeLabel() const;
    // "varn_tray_normal", "varn_tray_badge_9plus", …
    QString stem() const;
    // "assets/shell/tray/<stem>_<theme>_<size>.png"; another size than 16, 20, 24, 32 or 48
    // throws an argument error.
    QString pngPath(TaskbarTheme theme, int size = 32) const;
    QString icoPath() const;

    bool operator==(const TrayIconState& other) const { return kind == other.kind && count == other.count; }
};

struct TrayMenuModel {
    QString statusWord;
    QString subline;
    QList<TrayMenuEntry> entries;
    QString tooltip;
    TrayIconState icon;

    static TrayMenuModel from(const QDateTime& now, const ProtectionSnapshot& snapshot, int attention, const ZtnaState& ztna,
                              const ItsmTimeFormat& format = ItsmTimeFormat::system());
    QString statusLine() const;
    static QString tooltipFor(const QDateTime& now, const ProtectionSnapshot& snapshot, int attention,
                              const ItsmTimeFormat& format = ItsmTimeFormat::system());
    bool operator==(const TrayMenuModel&) const = default;
};

struct ShellTrayRow {
    bool separator = false;
    QString label;
    bool enabled = false;
    std::optional<TrayMenuAction> action;
    std::optional<ShellTrayCommand> command;
    bool operator==(const ShellTrayRow&) const = default;
};

QList<ShellTrayRow> shellTrayRows(const TrayMenuModel& model, TrayKind trayKind, bool showMessage);

struct ShellTrayView {
    QList<ShellTrayRow> rows;
    QString iconPath;
    QString tooltip;

    // `showMessage`: ITSM is on. The icon path is the platform's resolver's, else the ICO path.
    static ShellTrayView of(const TrayMenuModel& model, TrayKind trayKind, bool showMessage);
    bool operator==(const ShellTrayView&) const = default;
};
