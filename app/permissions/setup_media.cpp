/*
 * Picks the bundled help asset for a setup step. Four steps have one fixed asset; the system
 * extension's video depends on the major version that majorVersion() reads out of the system's
 * text.
 */
#include "app/permissions/setup_media.h"

int SetupMedia::majorVersion(const QString& osVersionText) {
    int start = 0;
    while (start < osVersionText.size() && !osVersionText[start].isDigit()) ++start;
    // For "Version 15.1" start is 8 and end is 10, giving 15.
    int end = start;
    while (end < osVersionText.size() && osVersionText[end].isDigit()) ++end;
    if (start == end) return 0;
    bool ok = false;
    // At most six digits are converted, so a long run cannot overflow an int.
    const int major = osVersionText.mid(start, std::min(end - start, 6)).toInt(&ok);
    return ok ? major : 0;
}

SetupMedia SetupMedia::forPermission(PermissionId id, const QString& osVersionText) {
    switch (id) {
        case PermissionId::profile: return {Kind::picture, QStringLiteral("assets/setup/profile.png")};
        case PermissionId::fullDiskAccess: return {Kind::video, QStringLiteral("assets/setup/videos/full_disk_access.mp4")};
        case PermissionId::certificate: return {Kind::picture, QStringLiteral("assets/setup/certificate.png")};
        case PermissionId::vpnConfig: return {Kind::picture, QStringLiteral("assets/setup/vpn.png")};
        case PermissionId::systemExtension: break;
    }
    const int major = majorVersion(osVersionText);
    // A major of 26 takes the first video, 15 the second; anything lower, including the 0 of a
    // text without digits, takes the last.
    if (major > 15) return {Kind::video, QStringLiteral("assets/setup/videos/tahoe.mp4")};
    if (major == 15) return {Kind::video, QStringLiteral("assets/setup/videos/sequoia.mp4")};
    return {Kind::video, QStringLiteral("assets/setup/videos/ventura.mp4")};
}
