/*
 * Converts the three notification enumerations to and from text through one constexpr name table
 * each. Both directions read the same table, so a name that is written out also parses back. The
 * static assertions check the tables against the enumerations while compiling. Parsing a text that
 * matches no name is not an error: a type becomes `Unknown`, a severity or icon becomes the
 * caller's fallback.
 */
#include "notification/NotificationTypes.h"

#include "coreUtility/EnumNames.h"

namespace notification {
namespace {

// Names stand in the order of the enumerators' numbers, so a new type goes in at the same position
// here as in the enumeration, and `kNotificationTypeCount` grows with it.
constexpr auto kTypeNames = zeph::makeEnumNameTable<NotificationType>(
    "Unknown", "ApplicationBlocked", "ApplicationTerminated", "ApplicationInstallBlocked",
    "BluetoothBlocked", "BluetoothFileTransferBlocked", "WebcamBlocked", "PrinterBlocked",
    "PortableDeviceBlocked", "SerialPortBlocked", "NetworkShareBlocked",
    "NetworkShareFromAccessBlocked", "WifiBlocked", "EthernetBlocked", "UsbStorageBlocked",
    "UsbStorageReadOnly", "GenericDeviceBlocked", "FileAccessBlocked", "FileCopyBlocked",
    "FileUploadBlocked", "FilePrintBlocked", "FileEncrypted", "SensitiveDataDetected",
    "ThreatDetected", "ThreatQuarantined", "InitialScanStarted", "InitialScanInProgress",
    "InitialScanCompleted", "DiskEncryptionStarted", "DiskEncryptionCompleted",
    "DiskEncryptionRestartRequired", "PolicyUpdated", "PolicyViolation", "OutOfSchedule",
    "ReLoginRequired", "UserRemoved", "ScreenLocked", "AgentUpdateAvailable",
    "AgentUpdateCompleted", "ServiceStopped");
// The count catches a forgotten name; the check on the last entry catches a shift that leaves the
// count right.
static_assert(kTypeNames.names.size() == static_cast<std::size_t>(kNotificationTypeCount));
static_assert(kTypeNames.nameOf(NotificationType::ServiceStopped) == "ServiceStopped");

constexpr auto kSeverityNames =
    zeph::makeEnumNameTable<NotificationSeverity>("Info", "Success", "Warning", "Blocked", "Critical");
static_assert(kSeverityNames.nameOf(NotificationSeverity::Critical) == "Critical");

constexpr auto kIconNames = zeph::makeEnumNameTable<NotificationIcon>(
    "Info", "Success", "Warning", "Blocked", "Shield", "Application", "File", "Device", "Usb",
    "Printer", "Camera", "Bluetooth", "Wifi", "Network", "Lock", "Update", "Threat", "Scan");
static_assert(kIconNames.names.size() == 18);
static_assert(kIconNames.nameOf(NotificationIcon::Scan) == "Scan");

}  // namespace

std::string toString(NotificationType type) { return std::string(kTypeNames.nameOf(type)); }
std::string toString(NotificationSeverity severity) { return std::string(kSeverityNames.nameOf(severity)); }
std::string toString(NotificationIcon icon) { return std::string(kIconNames.nameOf(icon)); }

// An unmatched text and the literal "Unknown" give the same result; a caller that must tell them
// apart asks `isNotificationTypeName`.
NotificationType notificationTypeFromString(const std::string& text) {
    return kTypeNames.parseNoCase(text).value_or(NotificationType::Unknown);
}

bool isNotificationTypeName(const std::string& text) { return kTypeNames.parseNoCase(text).has_value(); }

NotificationSeverity severityFromString(const std::string& text, NotificationSeverity fallback) {
    // An empty text means nothing was specified, so it takes the fallback without a table lookup.
    if (text.empty()) return fallback;
    return kSeverityNames.parseNoCase(text).value_or(fallback);
}

NotificationIcon iconFromString(const std::string& text, NotificationIcon fallback) {
    if (text.empty()) return fallback;
    return kIconNames.parseNoCase(text).value_or(fallback);
}

}  // namespace notification
