#pragma once
// The I/O registry as the device modules read it: entries of a class, with text, number and
// boolean properties and a parent in the "IOService" plane. On the Mac this is IOKit; here it is a
// scripted set of entries, filled by a test or read from a JSON file (JsonDeviceRegistry.h).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::hw {

// IOKit's status codes, as the callers report them.
using kern_return_t = int;
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t kIOReturnError = static_cast<kern_return_t>(0xE00002BC);

using RegistryEntryId = std::size_t;
using RegistryValue = std::variant<std::string, std::int64_t, bool>;

struct RegistryEntry {
    std::string name;       // the entry's name in its registry path
    std::string className;  // e.g. "IOMedia", "IOUSBHostDevice"
    std::map<std::string, RegistryValue, std::less<>> properties;
    std::optional<RegistryEntryId> parent;  // index of the parent entry; none at the root
};

// The outcome of a matching query: the status and the matching entries in registry order.
struct RegistryMatch {
    kern_return_t status = KERN_SUCCESS;
    std::vector<RegistryEntryId> services;
};

class DeviceRegistry {
public:
    virtual ~DeviceRegistry() = default;

    // The main port; a failure status when it cannot be had.
    virtual kern_return_t mainPort(unsigned& port) const = 0;
    // Nothing when the matching dictionary cannot be made.
    virtual std::optional<RegistryMatch> matchBsdName(std::string_view bsdName) const = 0;
    virtual std::optional<RegistryMatch> matchClass(std::string_view className) const = 0;
    virtual std::optional<RegistryEntryId> parent(RegistryEntryId entry) const = 0;
    virtual const RegistryValue* property(RegistryEntryId entry, std::string_view key) const = 0;
    // The entry's path in the "IOService" plane; nothing when it cannot be read.
    virtual std::optional<std::string> path(RegistryEntryId entry) const = 0;
};

// The property on the entry or the nearest of its ancestors that has it. A parent cycle ends the
// search.
const RegistryValue* findUpward(const DeviceRegistry& registry, RegistryEntryId entry, std::string_view key);

// The ancestors of an entry, nearest first, the entry itself excluded; a cycle ends the list.
std::vector<RegistryEntryId> ancestorsOf(const DeviceRegistry& registry, RegistryEntryId entry);

// A text property converted into a buffer of `bufferSize` bytes with its terminator: nothing when
// the value is not a text or does not fit, as a failed conversion.
std::optional<std::string> registryText(const RegistryValue* value, std::size_t bufferSize);
// A number read as a 32-bit integer; nothing when the value is not a number.
std::optional<std::uint32_t> registryNumber32(const RegistryValue* value);
// A boolean; nothing when the value is not one.
std::optional<bool> registryBool(const RegistryValue* value);

// Entries in registry order, with scriptable failures; tests fill it directly.
class ScriptedDeviceRegistry : public DeviceRegistry {
public:
    std::vector<RegistryEntry> entries;
    kern_return_t mainPortStatus = KERN_SUCCESS;
    kern_return_t queryStatus = KERN_SUCCESS;  // answered by every matching query
    bool dictionaryFails = false;              // no matching dictionary can be made
    bool pathFails = false;

    // Appends an entry and returns its id.
    RegistryEntryId add(RegistryEntry entry);

    kern_return_t mainPort(unsigned& port) const override;
    std::optional<RegistryMatch> matchBsdName(std::string_view bsdName) const override;
    std::optional<RegistryMatch> matchClass(std::string_view className) const override;
    std::optional<RegistryEntryId> parent(RegistryEntryId entry) const override;
    const RegistryValue* property(RegistryEntryId entry, std::string_view key) const override;
    std::optional<std::string> path(RegistryEntryId entry) const override;
};

// The daemon's registry: the JSON file named by ZEPH_DEVICE_REGISTRY, read at first use; empty
// when the variable is unset or the file is broken (which is logged). Lives for the process.
const DeviceRegistry& systemDeviceRegistry();

}  // namespace platform::hw
