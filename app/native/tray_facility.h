#pragma once
// The system tray as the host offers it: an icon with a tooltip and a context menu of labels and
// separators, and the clicks on the icon. Without a host tray every call does nothing, `init`
// answers false and the icon's place is unknown.

#include <QFuture>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class TrayFacility {
public:
    struct MenuRow {
        bool separator = false;
        QString label;
        bool enabled = false;
        bool operator==(const MenuRow&) const = default;
    };
    // The index of the chosen row.
    using RowChosen = std::function<void(int row)>;
    // "click" or "right-click".
    using EventListener = std::function<void(const QString& event)>;

    virtual ~TrayFacility() = default;
    // Shows the icon; false when the platform has no tray.
    virtual bool init(const QString& iconPath, const QString& tooltip) {
        (void)iconPath, (void)tooltip;
        return false;
    }
    // Each step finishes once the tray shows it, or fails with why it could not.
    virtual QFuture<void> setMenu(const QList<MenuRow>& rows, RowChosen onRow);
    virtual QFuture<void> setImage(const QString& path);
    virtual QFuture<void> setToolTip(const QString& text);
    virtual void popUpMenu() {}
    // One listener (replaces the one before).
    virtual void onEvent(EventListener listener) { (void)listener; }
    // The icon's rectangle on screen, when the platform tells it.
    virtual std::optional<QRect> geometry() const { return std::nullopt; }
};

// The host's tray, unless none was given (then the inert one above).
TrayFacility& trayFacility();
// Installs the host's tray (not owned; nullptr removes it).
void setTrayFacility(TrayFacility* facility);
