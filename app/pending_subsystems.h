#pragma once
// Entries of the app's subsystems that are not built yet (the campaign UI and the support
// centre), each as its owning subsystem names it.
//
// Every entry does the least that keeps the app truthful and is removed when its subsystem
// lands: the real one then takes the name in its own file. Nothing else goes in this file.

#include <QDateTime>
#include <QFuture>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// --- the other subsystems' entries, behind one interface tests replace -----------------------

class ItsmEngine;

class PendingSubsystems {
public:
    virtual ~PendingSubsystems() = default;

    // Campaign card window: without a native card window ITSM's messages go to the main window's
    // inbox through this fallback (built once, for the life of the process).
    virtual void itsmMainWindowCardFallback(ItsmEngine& engine, std::function<void()> openInboxFrom,
                                            std::function<QFuture<void>()> showMain) {
        (void)engine, (void)openInboxFrom, (void)showMain;
    }

    // Campaign UI and support centre.
    virtual void windowModeReconsider() {}
    // The tray's "Show message": until the campaign UI lands, the inbox opens at the current campaign.
    virtual void itsmShowMessage() {}
    // Whether ITSM's window mode shows its messages in the card window.
    virtual bool itsmWindowShowsCards() const { return false; }
    virtual void attachShellSurfaces() {}
};

// The process's entries: the defaults above, unless a test installed others (not owned).
PendingSubsystems& pendingSubsystems();
void setPendingSubsystems(PendingSubsystems* replacement);

