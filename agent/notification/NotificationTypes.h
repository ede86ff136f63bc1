#pragma once
// What a notice is about, how serious it is and which picture the app may show beside it.
// The text forms are the template keys and the severity/icon names of the template files.

#include <cstdint>
#include <string>

namespace notification {

enum class NotificationType : std::int32_t {
    Unknown = 0,
    ApplicationBlocked = 1,
    ApplicationTerminated = 2,
    ApplicationInstallBlocked = 3,
    BluetoothBlocked = 4,
    BluetoothFileTransferBlocked = 5,
    WebcamBlocked = 6,
    PrinterBlocked = 7,
    PortableDeviceBlocked = 8,
    SerialPortBlocked = 9,
    NetworkShareBlocked = 10,
    NetworkShareFromAccessBlocked = 11,
    WifiBlocked = 12,
    EthernetBlocked = 13,
    UsbStorageBlocked = 14,
    UsbStorageReadOnly = 15,
    GenericDeviceBlocked = 16,
    FileAccessBlocked = 17,
    FileCopyBlocked = 18,
    FileUploadBlocked = 19,
    FilePrintBlocked = 20,
    FileEncrypted = 21,
    SensitiveDataDetected = 22,
    ThreatDetected = 23,
    ThreatQuarantined = 24,
    InitialScanStarted = 25,
    InitialScanInProgress = 26,
    InitialScanCompleted = 27,
    DiskEncryptionStarted = 28,
    DiskEncryptionCompleted = 29,
    DiskEncryptionRestartRequired = 30,
    PolicyUpdated = 31,
    PolicyViolation = 32,
    OutOfSchedule = 33,
    ReLoginRequired = 34,
    UserRemoved = 35,
    ScreenLocked = 36,
    AgentUpdateAvailable = 37,
    AgentUpdateCompleted = 38,
    ServiceStopped = 39,
};

inline constexpr std::int32_t kNotificationTypeCount = 40;

enum class NotificationSeverity : std::int32_t {
    Info = 0,
    Success = 1,
    Warning = 2,
    Blocked = 3,
    Critical = 4,
};

enum class NotificationIcon : std::int32_t {
    Info = 0,
    Success = 1,
    Warning = 2,
    Blocked = 3,
    Shield = 4,
    Application = 5,
    File = 6,
    Device = 7,
    Usb = 8,
    Printer = 9,
    Camera = 10,
    Bluetooth = 11,
    Wifi = 12,
    Network = 13,
    Lock = 14,
    Update = 15,
    Threat = 16,
    Scan = 17,
};

// The text form of a value; empty for a number outside the enumeration.
std::string toString(NotificationType type);
std::string toString(NotificationSeverity severity);
std::string toString(NotificationIcon icon);

// The type whose text form equals the text under ASCII case folding; `Unknown` for an empty
// text or no match. The text is not trimmed.
NotificationType notificationTypeFromString(const std::string& text);

// True when the text is the text form of some type (`Unknown` included), under ASCII case
// folding.
bool isNotificationTypeName(const std::string& text);

// The severity or icon named by the text under ASCII case folding; `fallback` otherwise.
NotificationSeverity severityFromString(const std::string& text, NotificationSeverity fallback);
NotificationIcon iconFromString(const std::string& text, NotificationIcon fallback);

}  // namespace notification
