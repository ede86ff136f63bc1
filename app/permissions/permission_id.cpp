/*
 * Translates each permission to a fixed text name and back; the reverse lookup tries the forward
 * mapping on every listed id, so the two directions agree.
 */
#include "app/permissions/permission_id.h"

QString permissionName(PermissionId id) {
    switch (id) {
        case PermissionId::profile: return QStringLiteral("profile");
        case PermissionId::systemExtension: return QStringLiteral("systemExtension");
        case PermissionId::fullDiskAccess: return QStringLiteral("fullDiskAccess");
        case PermissionId::certificate: return QStringLiteral("certificate");
        case PermissionId::vpnConfig: return QStringLiteral("vpnConfig");
    }
    return {};
}

std::optional<PermissionId> permissionFromName(const QString& name) {
    for (const PermissionId id : kAllPermissionIds) {
        if (permissionName(id) == name) return id;
    }
    // An empty or unknown name matches no id.
    return std::nullopt;
}
