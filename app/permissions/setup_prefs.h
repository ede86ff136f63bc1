#pragma once
// The small files that keep setup progress across restarts, in the per-user support folder.
// Every error is swallowed: a read then answers false or an empty set, a write does nothing.

#include <QString>

#include <set>

#include "app/permissions/permission_id.h"

class SetupPrefs {
public:
    // The per-user support folder (created owner-only when written to).
    SetupPrefs();
    // Another folder (tests).
    explicit SetupPrefs(QString folder);

    bool getSetupCompleted() const;
    void setSetupCompleted(bool completed);  // creates or deletes the marker
    bool getDoNotRemind() const;
    // Names of permissions already reported as approved; unknown and empty names are skipped.
    std::set<PermissionId> getReportedApproved() const;
    void setReportedApproved(const std::set<PermissionId>& approved);

private:
    QString folderForRead() const;
    QString folderForWrite();

    QString folder_;  // "" for the per-user folder
};
