#pragma once
// Pure rules of the router's device branches: which mounts and user-client opens are examined,
// what a USB storage decision does to a mount, and the device event the events log records.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "coreUtility/ActionToApply.h"

// Device event types.
inline constexpr std::string_view kUsbStorageEventType = "usb_storage";
inline constexpr std::string_view kPortableEventType = "Portable";

// Only mounts from a disk device are looked up; network shares and the like are not.
bool isDiskMountSource(std::string_view mountSource);

// The user client through which programs talk to USB devices directly.
bool isUsbHostUserClient(std::string_view userClientClass);

enum class MountVerdict { Allow, AllowAndRemountReadOnly, Deny };

// A read-only decision on a mount that is read-only already is the remount passing: allowed.
MountVerdict mountVerdict(ACTION_TO_APPLY action, bool mountedReadOnly);

struct DeviceEventFacts {
    std::string_view type;  // kUsbStorageEventType or kPortableEventType
    std::string deviceName;
    std::uint32_t vid = 0;
    std::uint32_t pid = 0;
    std::string serialNumber;
};

// The seven members of a device event; "detach" for read-only decisions as well as blocks.
nlohmann::json deviceEvent(const DeviceEventFacts& facts);

// Compact, keys sorted; bytes that are not UTF-8 (names and serials come from the device) become
// U+FFFD instead of failing the line.
std::string deviceEventLine(const nlohmann::json& event);
