#pragma once
// The help picture or video shown beside each setup step.

#include <QString>

#include "app/permissions/permission_id.h"

struct SetupMedia {
    enum class Kind { picture, video };
    Kind kind;
    QString asset;

    bool operator==(const SetupMedia&) const = default;

    // `osVersionText` is the system's version text; its first run of digits is the major version.
    static SetupMedia forPermission(PermissionId id, const QString& osVersionText);
    static int majorVersion(const QString& osVersionText);  // 0 without digits
};
