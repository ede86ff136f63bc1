#pragma once
// The shell coordinator as the start-up sees it, made once by `createAppShell` and kept for the
// life of the process. Until the tray shell lands its calls go to the pending entries.

#include <QRect>
#include <QString>

#include "app/pending_subsystems.h"

class PendingShell {
public:
    void attach() { pendingSubsystems().shellAttach(); }
    void showMain() { pendingSubsystems().shellShowMain(); }
    QRect mainBounds() const { return pendingSubsystems().shellMainBounds(); }
    QString mainTitle() const { return pendingSubsystems().shellMainTitle(); }
    bool showsSurface() const { return pendingSubsystems().shellShowsSurface(); }
    void closeSurface() { pendingSubsystems().shellCloseSurface(); }
    void openInboxFrom() { pendingSubsystems().shellOpenInboxFrom(); }
    void showSecondLaunch() { pendingSubsystems().shellShowSecondLaunch(); }
    void trayClick() { pendingSubsystems().shellTrayClick(); }
    void takeLoginError(const QString& text) { pendingSubsystems().shellTakeLoginError(text); }
    void windowBlurred() { pendingSubsystems().shellWindowBlurred(); }
};

// The process's shell: on the first call it starts the rendering probe, makes the shell, has
// window blurs reach it, installs the second-launch handler and joins the support surfaces.
PendingShell& createAppShell();

// Answers the host's "secondLaunch" on "varn/app_instance" with the shell's home surface; any
// other method there is ignored.
void _raiseOnSecondLaunch(PendingShell& shell);
