/*
 * Builds the setup rows with their texts and dependencies. The controller checks them in vector
 * order and uses positions in it for its selection, so a position must not be mixed up with an
 * enum value: Full Disk Access sits at position 1 but has the value 2.
 */
#include "app/permissions/permission_item.h"

#include <memory>

std::vector<std::unique_ptr<PermissionItem>> makePermissionItems() {
    std::vector<std::unique_ptr<PermissionItem>> items;
    items.push_back(std::make_unique<PermissionItem>(
        PermissionId::profile, QStringLiteral("Configuration Profile"),
        QStringLiteral("Installs the Varn profile to allow the system to trust and run required services."),
        QStringLiteral("Click to Allow"), std::nullopt));
    items.push_back(std::make_unique<PermissionItem>(
        PermissionId::fullDiskAccess, QStringLiteral("Full Disk Access"),
        QStringLiteral("Allows Varn to monitor files and system activity for threats."), QStringLiteral("Click to Allow"),
        PermissionId::profile));
    // Starts a second chain with no parent, so it can be acted on while the profile is still
    // missing.
    items.push_back(std::make_unique<PermissionItem>(
        PermissionId::systemExtension, QStringLiteral("Network Filter (System Extension)"),
        QStringLiteral("Enables the system extension to inspect and protect your network traffic."),
        QStringLiteral("Click to Allow"), std::nullopt));
    // Waits for Full Disk Access, which itself waits for the profile, so this chain is granted in
    // three steps.
    items.push_back(std::make_unique<PermissionItem>(
        PermissionId::certificate, QStringLiteral("Security Certificate"),
        QStringLiteral("Installs and trusts the Varn root certificate to enable secure connections."),
        QStringLiteral("Click to Trust"), PermissionId::fullDiskAccess));
    items.push_back(std::make_unique<PermissionItem>(
        PermissionId::vpnConfig, QStringLiteral("Network Configuration (Varn)"),
        QStringLiteral("Adds the Varn ZTNA configuration used for Secure Access. macOS will ask you to allow it."),
        QStringLiteral("Click to Allow"), PermissionId::systemExtension));
    return items;
}
