#include "platform/hw/DeviceRegistry.h"

#include <cstdlib>
#include <set>

#include "log.h"
#include "platform/hw/JsonDeviceRegistry.h"

namespace platform::hw {

std::vector<RegistryEntryId> ancestorsOf(const DeviceRegistry& registry, RegistryEntryId entry) {
    std::vector<RegistryEntryId> chain;
    std::set<RegistryEntryId> seen{entry};
    for (auto next = registry.parent(entry); next && seen.insert(*next).second; next = registry.parent(*next)) {
        chain.push_back(*next);
    }
    return chain;
}

const RegistryValue* findUpward(const DeviceRegistry& registry, RegistryEntryId entry, std::string_view key) {
    if (const RegistryValue* own = registry.property(entry, key)) return own;
    for (const RegistryEntryId ancestor : ancestorsOf(registry, entry)) {
        if (const RegistryValue* value = registry.property(ancestor, key)) return value;
    }
    return nullptr;
}

std::optional<std::string> registryText(const RegistryValue* value, std::size_t bufferSize) {
    const auto* text = value ? std::get_if<std::string>(value) : nullptr;
    if (text == nullptr || text->size() >= bufferSize) return std::nullopt;
    return *text;
}

std::optional<std::uint32_t> registryNumber32(const RegistryValue* value) {
    const auto* number = value ? std::get_if<std::int64_t>(value) : nullptr;
    if (number == nullptr) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

std::optional<bool> registryBool(const RegistryValue* value) {
    const auto* flag = value ? std::get_if<bool>(value) : nullptr;
    if (flag == nullptr) return std::nullopt;
    return *flag;
}

RegistryEntryId ScriptedDeviceRegistry::add(RegistryEntry entry) {
    entries.push_back(std::move(entry));
    return entries.size() - 1;
}

kern_return_t ScriptedDeviceRegistry::mainPort(unsigned& port) const {
    port = mainPortStatus == KERN_SUCCESS ? 1u : 0u;
    return mainPortStatus;
}

std::optional<RegistryMatch> ScriptedDeviceRegistry::matchBsdName(std::string_view bsdName) const {
    if (dictionaryFails) return std::nullopt;
    RegistryMatch match{queryStatus, {}};
    if (queryStatus != KERN_SUCCESS) return match;
    for (RegistryEntryId id = 0; id < entries.size(); ++id) {
        if (registryText(property(id, "BSD Name"), 1024) == bsdName) match.services.push_back(id);
    }
    return match;
}

std::optional<RegistryMatch> ScriptedDeviceRegistry::matchClass(std::string_view className) const {
    if (dictionaryFails) return std::nullopt;
    RegistryMatch match{queryStatus, {}};
    if (queryStatus != KERN_SUCCESS) return match;
    for (RegistryEntryId id = 0; id < entries.size(); ++id) {
        if (entries[id].className == className) match.services.push_back(id);
    }
    return match;
}

std::optional<RegistryEntryId> ScriptedDeviceRegistry::parent(RegistryEntryId entry) const {
    if (entry >= entries.size()) return std::nullopt;
    const auto up = entries[entry].parent;
    if (up && *up >= entries.size()) return std::nullopt;
    return up;
}

const RegistryValue* ScriptedDeviceRegistry::property(RegistryEntryId entry, std::string_view key) const {
    if (entry >= entries.size()) return nullptr;
    const auto& properties = entries[entry].properties;
    const auto found = properties.find(key);
    return found == properties.end() ? nullptr : &found->second;
}

std::optional<std::string> ScriptedDeviceRegistry::path(RegistryEntryId entry) const {
    if (pathFails || entry >= entries.size()) return std::nullopt;
    std::string result = entries[entry].name;
    for (const RegistryEntryId ancestor : ancestorsOf(*this, entry)) result = entries[ancestor].name + "/" + result;
    return "IOService:/" + result;
}

const DeviceRegistry& systemDeviceRegistry() {
    static const ScriptedDeviceRegistry registry = [] {
        const char* file = std::getenv("ZEPH_DEVICE_REGISTRY");
        if (file == nullptr || *file == '\0') return ScriptedDeviceRegistry{};
        std::string error;
        JsonDeviceRegistry loaded(file, error);
        if (!error.empty()) LOG_ERROR(LOGGER_DC, "ERROR: Device registry [{}] not read: {}", file, error);
        return static_cast<ScriptedDeviceRegistry>(loaded);
    }();
    return registry;
}

}  // namespace platform::hw
