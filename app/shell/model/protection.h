#pragma once
// Whether this computer is protected and connected, as the tray shows it: the status hero, the
// offline banner, the cloud row, the device footer, the about page and the diagnostic text the
// user copies for IT. Immutable values built by `ShellMapping` from the facts the shell gathers;
// every text shown comes from here.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

#include "app/itsm/model/json_read.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/shell/model/value_hash.h"
#include "app/shell/model/ztna.h"

enum class CloudLinkState { connected, syncing, offline, error, removed };
QString enumText(CloudLinkState state);

struct CloudLink {
    CloudLinkState state = CloudLinkState::syncing;
    std::optional<QDateTime> lastSync;  // the last policy sync, UTC
    std::optional<QString> errorReason;  // only in state `error`

    // "not synced yet", or "synced <ago>".
    QString syncedPhrase(const QDateTime& now, const ItsmTimeFormat& format = ItsmTimeFormat::system()) const;
    // The error reason fit to show: no XML-unsafe or invisible characters, control characters as
    // spaces, space runs collapsed, trimmed, at most 200 characters; none when nothing is left.
    std::optional<QString> safeErrorReason() const;
    bool operator==(const CloudLink&) const = default;
};

struct UpdateStatus {
    QString version = QStringLiteral("unknown");

    QString title() const;     // "Varn <version>", or "Varn" without a known version
    QString subtitle() const;  // "Installed on this device"
    bool operator==(const UpdateStatus&) const = default;
};

enum class Capability { deviceControl, dataProtection, threatMonitoring, diskEncryption };
QString enumText(Capability capability);
QString label(Capability capability);

struct CapabilityStatus {
    Capability capability = Capability::deviceControl;
    bool on = false;
    bool operator==(const CapabilityStatus&) const = default;
};

enum class OverallProtection { protected_, protectedOffline, needsAttention, checking, running };
QString enumText(OverallProtection overall);

struct ProtectionSnapshot {
    std::vector<CapabilityStatus> capabilities;
    std::optional<QString> secureAccessLine;
    CloudLink cloud;
    UpdateStatus update;

    OverallProtection overall() const;
    QString statusWord() const;
    QString headline() const;
    QString subline(const QDateTime& now, const ItsmTimeFormat& format = ItsmTimeFormat::system()) const;
    QString announcement() const;
    // The capabilities reported off, and a line naming them (none when there are none).
    std::vector<Capability> off() const;
    std::optional<QString> offSummary() const;
    bool operator==(const ProtectionSnapshot&) const = default;
};

struct CloudRowModel {
    QString title;
    QString subtitle;
    std::optional<QString> action;

    static CloudRowModel from(const CloudLink& link, const QDateTime& now, const ItsmTimeFormat& format = ItsmTimeFormat::system());
    bool operator==(const CloudRowModel&) const = default;
};

struct OfflineBannerModel {
    QString title;
    QString message;
    QString announcement;
    bool isError = false;

    // None unless the cloud link is offline or in error.
    static std::optional<OfflineBannerModel> from(const ProtectionSnapshot& snapshot, const QDateTime& now,
                                                  const ItsmTimeFormat& format = ItsmTimeFormat::system());
    bool operator==(const OfflineBannerModel&) const = default;
};

struct DeviceInfo {
    QString name = QStringLiteral("This device");
    QString osLabel = QStringLiteral("macOS");
    QString version = QStringLiteral("unknown");
    std::optional<QString> userName;
    std::optional<QString> hardwareId;
    std::optional<QString> organisation;

    // "macOS <version>" from a text holding "Version <digits and dots>", else "macOS".
    static QString osLabelOf(const QString& osVersionText);
    std::optional<QString> statusLine(CloudLinkState state) const;
    QString footerLine() const;
    // The text the user copies for IT, one fact a line.
    QString supportSummary(const ItsmTimeFormat& format, const QDateTime& now, const ProtectionSnapshot& snapshot,
                           const std::optional<ZtnaState>& ztna) const;
    // The PRETTY_NAME of an os-release text, cleaned; none when absent or empty.
    static std::optional<QString> prettyNameFromOsRelease(const QString& text);
    bool operator==(const DeviceInfo&) const = default;
};

enum class HostOs { windows, linux, macos };
enum class AppVersionSource { nativeResource, config };
enum class OsNameSource { platformVersion, osRelease };
QString enumText(HostOs os);
QString enumText(AppVersionSource source);
QString enumText(OsNameSource source);

struct HostPlatform {
    HostOs os = HostOs::macos;

    static const HostPlatform detected;  // this system reports macOS
    AppVersionSource appVersionSource() const;
    OsNameSource osNameSource() const;
    QString toString() const;  // "HostPlatform(<os>)"
    // Whether the host may offer a card window at all (every host OS may; the host's answer to
    // "info" on the card-window channel decides).
    bool nativeCardWindow() const { return true; }
    bool operator==(const HostPlatform&) const = default;
};

// The trimmed app_version setting; none when empty or unreadable.
std::optional<QString> configAppVersion();
// "Version <ProductVersion> (Build <ProductBuildVersion>)" from the root's system version list;
// "" without it.
QString deviceOsVersion();

class ItsmReachability;

namespace CloudReachabilityRule {
// Offline once at least `shell.failures_to_offline` consecutive failures span at least
// `shell.min_streak_s`.
bool offline(int failures, std::chrono::milliseconds streak);
// The rule applied to a reachability record (the sign-in's, or an ITSM client's).
bool offline(const ItsmReachability& reachability);
}  // namespace CloudReachabilityRule

namespace ShellMapping {

ProtectionSnapshot protection(const std::optional<QString>& appVersion, const CloudLink& cloud,
                              const std::optional<ZtnaState>& ztna);
CloudLink cloud(const std::optional<QString>& loginError, const std::optional<QDateTime>& lastSync, bool signedIn,
                bool offline, bool removed);
// `branding` is the ITSM feed's branding object, when ITSM holds one.
DeviceInfo device(const std::optional<QString>& appVersion, const jsonRead::Json* branding,
                  const std::optional<QString>& hardwareId, const QString& hostName, const QString& osVersionText,
                  const std::optional<QString>& userName);
std::optional<QString> organisationOf(const jsonRead::Json* branding);
// The capability-status table is empty in this system.
std::vector<CapabilityStatus> reportedCapabilities();

}  // namespace ShellMapping

// Field-by-field hashes, so that the records can key unordered containers.
template <>
struct std::hash<CloudLink> {
    std::size_t operator()(const CloudLink& r) const noexcept {
        return valueHash::fields(r.state, r.lastSync, r.errorReason);
    }
};
template <>
struct std::hash<UpdateStatus> {
    std::size_t operator()(const UpdateStatus& r) const noexcept { return valueHash::fields(r.version); }
};
template <>
struct std::hash<CapabilityStatus> {
    std::size_t operator()(const CapabilityStatus& r) const noexcept { return valueHash::fields(r.capability, r.on); }
};
template <>
struct std::hash<ProtectionSnapshot> {
    std::size_t operator()(const ProtectionSnapshot& r) const noexcept {
        return valueHash::fields(r.capabilities, r.secureAccessLine, r.cloud, r.update);
    }
};
template <>
struct std::hash<CloudRowModel> {
    std::size_t operator()(const CloudRowModel& r) const noexcept {
        return valueHash::fields(r.title, r.subtitle, r.action);
    }
};
template <>
struct std::hash<OfflineBannerModel> {
    std::size_t operator()(const OfflineBannerModel& r) const noexcept {
        return valueHash::fields(r.title, r.message, r.announcement, r.isError);
    }
};
template <>
struct std::hash<DeviceInfo> {
    std::size_t operator()(const DeviceInfo& r) const noexcept {
        return valueHash::fields(r.name, r.osLabel, r.version, r.userName, r.hardwareId, r.organisation);
    }
};
template <>
struct std::hash<HostPlatform> {
    std::size_t operator()(const HostPlatform& r) const noexcept { return valueHash::fields(r.os); }
};
