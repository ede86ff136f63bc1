#pragma once
// The host's system tray on this build: a QSystemTrayIcon whose icon and tooltip the app sets,
// and a menu the host pops up itself when the app asks (a left click reaches the app as
// "click", a right click as "right-click"); each new menu updates the one menu in place. Icon
// paths are assets of the bundle. Without a
// system tray `init` answers false; the menu is still built, so it can be looked at.

#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

#include "app/native/tray_facility.h"

class HostTray final : public TrayFacility {
public:
    HostTray();
    ~HostTray() override;

    bool init(const QString& iconPath, const QString& tooltip) override;
    QFuture<void> setMenu(const QList<MenuRow>& rows, RowChosen onRow) override;
    QFuture<void> setImage(const QString& path) override;
    QFuture<void> setToolTip(const QString& text) override;
    void popUpMenu() override;
    void onEvent(EventListener listener) override { listener_ = std::move(listener); }
    std::optional<QRect> geometry() const override;

    QMenu* menu() const { return menu_.get(); }
    const QSystemTrayIcon& icon() const { return icon_; }

private:
    QSystemTrayIcon icon_;
    std::unique_ptr<QMenu> menu_;
    RowChosen onRow_;
    EventListener listener_;
};
