/*
 * Finds the USB facts behind a disk name and lists external media. processDiskInput cuts the BSD
 * name out of a path or mount source, records it, and has getDeviceInfo match it in the registry
 * and search upward from that entry for each fact. These lookups gather their results in one
 * record and keep the last failure text. getExternalDevices is separate: it filters all media
 * through isExternalDevice and reports only through its return value and flag.
 */
#include "dc/UsbDeviceManager.h"

#include <algorithm>
#include <cstdio>

#include "log.h"
#include "notifier.h"

namespace {

using namespace platform::hw;

constexpr std::size_t kTextBuffer = 256;
constexpr std::size_t kBsdNameBuffer = 1024;

}  // namespace

UsbDeviceManager::UsbDeviceManager(const DeviceRegistry& registry) : registry_(registry) {}

// Messages begin with a space because they follow the line number directly. The text is stored
// first, and whatever logging or reporting throws is swallowed, so a failed lookup still ends in a
// plain false.
void UsbDeviceManager::fail(int line, const std::string& message) {
    error_ = "Error at line " + std::to_string(line) + message;
    try {
        LOG_ERROR(LOGGER_DC, "{}", error_);
        notifier::notifyToSentry(error_);
    } catch (...) {
    }
}

bool UsbDeviceManager::processDiskInput(const std::string& input) {
    std::string name;
    if (!extractBsdName(input, name)) return false;
    // Recorded before the lookup, so the name stays in the record even when no device facts are
    // found.
    info_.bsdName = name;
    return getDeviceInfo(name.c_str());
}

bool UsbDeviceManager::extractBsdName(const std::string& input, std::string& out) {
    try {
        const std::size_t start = input.find("disk");
        if (start == std::string::npos) {
            fail(__LINE__, " No 'disk' found in input string");
            return false;
        }
        // The name runs to the first slash or space after "disk", or to the end of the text:
        // "/dev/disk2s1 on" gives "disk2s1".
        std::size_t end = input.size();
        const std::size_t slash = input.find('/', start);
        const std::size_t space = input.find(' ', start);
        // The search starts behind the word "disk", whose own s would match otherwise.
        const std::size_t slice = input.find('s', start + 4);
        if (slash != std::string::npos) end = std::min(end, slash);
        if (space != std::string::npos) end = std::min(end, space);
        // The slice letter always extends the name, even past a space or slash before it.
        if (slice != std::string::npos) end = std::max(end, slice + 1);
        const std::string name = input.substr(start, end - start);
        if (name.size() < 4) {
            fail(__LINE__, " Extracted BSD name is invalid: " + name);
            return false;
        }
        // Written only on success; after a failure the caller's string is unchanged.
        out = name;
        return true;
    } catch (const std::exception& e) {
        fail(__LINE__, std::string(" Exception while extracting BSD name: ") + e.what());
        return false;
    }
}

bool UsbDeviceManager::getDeviceInfo(const char* bsdName) {
    try {
        // A null name is looked up as an empty one, since a string cannot be built from null.
        const auto match = registry_.matchBsdName(bsdName == nullptr ? "" : bsdName);
        if (!match) {
            fail(__LINE__, " Failed to create matching dictionary");
            return false;
        }
        if (match->status != KERN_SUCCESS) {
            fail(__LINE__, " IOServiceGetMatchingServices failed with error code " + std::to_string(match->status));
            return false;
        }
        if (match->services.empty()) {
            fail(__LINE__, " No matching service found");
            return false;
        }
        const RegistryEntryId service = match->services.front();
        // Each fact is searched for separately from the same entry, so a missing one does not hold
        // back the others.
        const auto vid = registryNumber32(findUpward(registry_, service, "idVendor"));
        const auto pid = registryNumber32(findUpward(registry_, service, "idProduct"));
        const auto serial = registryText(findUpward(registry_, service, "USB Serial Number"), kTextBuffer);
        const auto name = registryText(findUpward(registry_, service, "USB Product Name"), kTextBuffer);

        std::string line = "INFO: USB Device Properties Retrieved -";
        char hex[16];
        if (vid) {
            // Only facts that were found are written; the rest keep their earlier values, which is
            // why each lookup needs a new instance.
            info_.vid = *vid;
            // Padded to four digits, so 1452 is logged as 0x05ac.
            std::snprintf(hex, sizeof hex, "%04x", *vid);
            line += std::string(" VID: 0x") + hex;
        }
        if (pid) {
            info_.pid = *pid;
            std::snprintf(hex, sizeof hex, "%04x", *pid);
            line += std::string(" PID: 0x") + hex;
        }
        if (serial) {
            info_.serialNumber = *serial;
            line += " Serial: " + *serial;
        }
        if (name) {
            info_.deviceName = *name;
            line += " Name: " + *name;
        }
        // A product id or name found alone is recorded and logged, yet does not make the result
        // true.
        LOG_INFO(LOGGER_DC, "{}", line);
        // A USB disk is decided with or without a serial; disks without USB ids are not.
        return serial.has_value() || vid.has_value();
    } catch (const std::exception& e) {
        fail(__LINE__, std::string(" Exception while reading device facts: ") + e.what());
        return false;
    }
}

bool UsbDeviceManager::isExternalDevice(RegistryEntryId medium) const {
    for (const RegistryEntryId ancestor : ancestorsOf(registry_, medium)) {
        // Either flag is enough. An absent flag, or one that yields no boolean, counts as false,
        // and the walk moves on to the next ancestor.
        if (registryBool(registry_.property(ancestor, "Removable")).value_or(false) ||
            registryBool(registry_.property(ancestor, "Ejectable")).value_or(false)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> UsbDeviceManager::getExternalDevices(bool& ok) {
    // Set to true only after the whole list is read, so callers can tell "no external media" from
    // "the registry could not be read"; both return an empty list.
    ok = false;
    std::vector<std::string> paths;
    try {
        const auto match = registry_.matchClass("IOMedia");
        if (!match || match->status != KERN_SUCCESS) return {};
        for (const RegistryEntryId medium : match->services) {
            if (!isExternalDevice(medium)) continue;
            // A medium without a readable name is left out without making the listing fail.
            if (const auto name = registryText(registry_.property(medium, "BSD Name"), kBsdNameBuffer)) paths.push_back("/dev/" + *name);
        }
        ok = true;
        return paths;
    } catch (const std::exception&) {
        // Paths gathered before the exception are dropped rather than returned as a partial list,
        // and lastError() is not changed.
        return {};
    }
}
