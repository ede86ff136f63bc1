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

    // Campaign UI and support centre.
    virtual void attachShellSurfaces() {}
};

// The process's entries: the defaults above, unless a test installed others (not owned).
PendingSubsystems& pendingSubsystems();
void setPendingSubsystems(PendingSubsystems* replacement);

