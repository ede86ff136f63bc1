#pragma once
// One row of the setup screen: its texts, the row it waits for, what the last checks found and
// the counters of the breach rule and of the transition reports.

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "app/model/observable.h"
#include "app/permissions/permission_id.h"

struct PermissionItem {
    PermissionItem(PermissionId id, QString title, QString description, QString actionLabel,
                   std::optional<PermissionId> dependsOn)
        : id(id), title(std::move(title)), description(std::move(description)), actionLabel(std::move(actionLabel)),
          dependsOn(dependsOn) {}
    PermissionItem(const PermissionItem&) = delete;
    PermissionItem& operator=(const PermissionItem&) = delete;

    PermissionId id;
    QString title;
    QString description;
    QString actionLabel;
    std::optional<PermissionId> dependsOn;

    Observable<bool> granted{false};
    Observable<bool> busy{false};
    Observable<bool> breached{false};
    int missStreak = 0;
    int grantStreak = 0;
    bool reported = false;
    int reportMisses = 0;
};

// The five rows in the order the setup screen shows them.
std::vector<std::unique_ptr<PermissionItem>> makePermissionItems();
