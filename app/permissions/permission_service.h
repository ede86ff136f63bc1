#pragma once
// The individual checks and actions of the setup permissions. Checks answer false (or the
// status "unknown") on any error; actions report their error text, or nothing. Everything
// answers on the main loop, possibly inside the call.

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "app/permissions/permission_id.h"

class PermissionService {
public:
    using BoolDone = std::function<void(bool)>;
    using TextDone = std::function<void(QString)>;
    using ActionDone = std::function<void(std::optional<QString> error)>;
    using CertificateDone = std::function<void(bool installed, QString why)>;

    static constexpr std::chrono::seconds kCertificateRequestLimit{8};
    static inline const QString kCertificateTimeout = QStringLiteral(
        "Timed out waiting for the Varn backend to accept the certificate request. Make sure the backend is running.");
    static inline const QString kProvisioningProfile =
        QStringLiteral("/Library/Application Support/VarnSecure/Provisioning/Varn_Provisioning_Profile.provisionprofile");
    static inline const QString kFullDiskAccessSettings =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");

    static PermissionService& instance();
    virtual ~PermissionService() = default;

    virtual void check(PermissionId id, BoolDone done);
    // The native side's word for the extension: "enabled", "waitingForUser", "disabled", ...;
    // "unknown" when absent or failing.
    virtual void systemExtensionStatus(TextDone done);
    // The daemon's fda_status file exists, whatever it holds.
    virtual void isListedForFullDiskAccess(BoolDone done);

    // The actions of the profile, Full Disk Access and VPN rows, and the general form of the
    // extension's (activation, then its settings); the certificate's is `requestCertificate`.
    virtual void request(PermissionId id, ActionDone done);
    virtual void activateSystemExtension();
    virtual void openSystemExtensionSettings();
    // The daemon's "installCA" within kCertificateRequestLimit, then the certificate check;
    // `why` holds the failure's text, "" when the request went through.
    virtual void requestCertificate(CertificateDone done);
    virtual void showMainWindow();

    void isSystemExtensionEnabled(BoolDone done);
    void isVpnConfigured(BoolDone done);
    // True when the daemon's fda_status file exists and its trimmed text starts with "1"; false
    // when it is missing. Raises AppError (FileSystem) when it exists but cannot be read.
    static bool isFullDiskAccessGranted();
};
