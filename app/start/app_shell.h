#pragma once
// The shell coordinator as the start-up sees it, made once by `createAppShell` and kept for the
// life of the process. The coordinator lives above the app's services, so the program (or a test)
// installs its maker before the start-up runs.

#include <QFuture>
#include <QRect>
#include <QString>

#include <functional>

class AppShell {
public:
    virtual ~AppShell() = default;
    // Hands the agent's messages to the shell, with the system tray when `withTray` (the tray
    // icon was created), else without one (the shell then opens home in the main window).
    virtual void attach(bool withTray) = 0;
    virtual void showMain() = 0;
    virtual QRect mainBounds() = 0;
    virtual QString mainTitle() const = 0;
    virtual bool showsSurface() const = 0;
    // Finishes once the surface is off screen.
    virtual QFuture<void> closeSurface() = 0;
    virtual void openInboxFrom() = 0;
    virtual void showSecondLaunch() = 0;
    virtual void trayClick() = 0;
    virtual void takeLoginError(const QString& text) = 0;
    virtual void windowBlurred() = 0;
    // The support centre and the protection pages join the shell (once).
    virtual void attachSurfaces() = 0;
};

// Installs the maker of the process's shell; only before the first `createAppShell`.
void setAppShellMaker(std::function<AppShell&()> maker);

// The process's shell: on the first call it starts the rendering probe, makes the shell, has
// window blurs reach it, installs the second-launch handler and joins the support surfaces.
AppShell& createAppShell();

// Answers the host's "secondLaunch" on "varn/app_instance" with the shell's home surface; any
// other method there is ignored.
void _raiseOnSecondLaunch(AppShell& shell);
