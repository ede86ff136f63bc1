#pragma once
// The five things the agent needs from the system and the user, in index order, with the names
// that error reporting and the kept "reported approved" set use.

#include <QString>

#include <array>
#include <optional>

enum class PermissionId { profile = 0, systemExtension = 1, fullDiskAccess = 2, certificate = 3, vpnConfig = 4 };

inline constexpr std::array<PermissionId, 5> kAllPermissionIds = {PermissionId::profile, PermissionId::systemExtension,
                                                                  PermissionId::fullDiskAccess, PermissionId::certificate,
                                                                  PermissionId::vpnConfig};

QString permissionName(PermissionId id);
std::optional<PermissionId> permissionFromName(const QString& name);
