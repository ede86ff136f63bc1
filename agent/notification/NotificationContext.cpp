/*
 * Holds the facts of one notice and answers placeholder lookups from them. Writes through `set`
 * and reads through `tryGet` bring a key to the same trimmed, lower-case form. A lookup tries the
 * named members first and the free values after them, and treats an empty value as missing.
 * `deriveMissingValues` fills gaps from related members, so it must run before the lookups that
 * should see its results.
 */
#include "notification/NotificationContext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "coreUtility/EnumNames.h"
#include "notification/TextFormat.h"

namespace notification {
namespace {

std::string normalizedKey(const std::string& key) { return format::toLower(format::trim(key)); }

// The canonical name of each named member, in member order; a key matches it without ASCII case.
constexpr std::array<std::pair<std::string_view, std::string NotificationContext::*>, 10> kNamed = {{
    {"DeviceName", &NotificationContext::deviceName},
    {"DeviceCategory", &NotificationContext::deviceCategory},
    {"ApplicationName", &NotificationContext::applicationName},
    {"FilePath", &NotificationContext::filePath},
    {"FileName", &NotificationContext::fileName},
    {"ProcessPath", &NotificationContext::processPath},
    {"ThreatName", &NotificationContext::threatName},
    {"UserName", &NotificationContext::userName},
    {"PolicyName", &NotificationContext::policyName},
    {"Destination", &NotificationContext::destination},
}};

}  // namespace

// Like the setters below, it takes the value by copy and moves it in, so a temporary is not
// copied; the returned reference lets calls be chained.
NotificationContext& NotificationContext::setDeviceName(std::string value) {
    deviceName = std::move(value);
    return *this;
}
NotificationContext& NotificationContext::setDeviceCategory(std::string value) {
    deviceCategory = std::move(value);
    return *this;
}
NotificationContext& NotificationContext::setApplicationName(std::string value) {
    applicationName = std::move(value);
    return *this;
}
NotificationContext& NotificationContext::setFilePath(std::string value) {
    filePath = std::move(value);
    return *this;
}
NotificationContext& NotificationContext::setFileName(std::string value) {
    fileName = std::move(value);
    return *this;
}
NotificationContext& NotificationContext::setProcessPath(std::string value) {
    processPath = std::move(value);
    return *this;
}
NotificationContext& NotificationContext::setThreatName(std::string value) {
    threatName = std::move(value);
    return *this;
}
NotificationContext& NotificationContext::setUserName(std::string value) {
    userName = std::move(value);
    return *this;
}
NotificationContext& NotificationContext::setPolicyName(std::string value) {
    policyName = std::move(value);
    return *this;
}
NotificationContext& NotificationContext::setDestination(std::string value) {
    destination = std::move(value);
    return *this;
}

// A later value under the same normalised key replaces the earlier one: " User " and "USER" share
// the entry "user". A key such as "DeviceName" also lands in the free values, where it stays
// hidden while that member is not empty.
NotificationContext& NotificationContext::set(const std::string& key, const std::string& value) {
    std::string normalized = normalizedKey(key);
    if (!normalized.empty()) extras.insert_or_assign(std::move(normalized), value);
    return *this;
}

// Without this overload a string literal would become a `bool`, since a pointer converts to that
// before it converts to `std::string`, and "abc" would be stored as "true".
NotificationContext& NotificationContext::set(const std::string& key, const char* value) {
    return set(key, value == nullptr ? std::string() : std::string(value));
}

NotificationContext& NotificationContext::set(const std::string& key, double value) {
    // The form of "%g" in the "C" locale, whatever locale the process runs under.
    char buffer[64];
    // Six significant digits: 1234567 gives "1.23457e+06". `to_chars` writes no terminating zero,
    // so the text has to end at `result.ptr`.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return set(key, std::string(buffer, result.ptr));
}

NotificationContext& NotificationContext::set(const std::string& key, bool value) {
    return set(key, std::string(value ? "true" : "false"));
}

bool NotificationContext::tryGet(const std::string& key, std::string& out) const {
    const std::string normalized = normalizedKey(key);
    if (normalized.empty()) return false;
    for (const auto& [name, member] : kNamed) {
        if (zeph::equalsAsciiNoCase(normalized, name)) {
            if (!(this->*member).empty()) {
                out = this->*member;
                return true;
            }
            break;  // an empty named value lets a free value under the same key serve
        }
    }
    const auto entry = extras.find(normalized);
    if (entry == extras.end() || entry->second.empty()) return false;
    out = entry->second;
    return true;
}

// An entry stored with an empty value also yields the fallback, because `tryGet` counts it as
// missing.
std::string NotificationContext::get(const std::string& key, const std::string& fallback) const {
    std::string value;
    return tryGet(key, value) ? value : fallback;
}

bool NotificationContext::empty() const {
    return std::all_of(kNamed.begin(), kNamed.end(), [this](const auto& named) { return (this->*named.second).empty(); }) &&
           extras.empty();
}

std::vector<std::string> NotificationContext::availableKeys() const {
    std::vector<std::string> keys;
    std::string ignored;
    for (const auto& named : kNamed) {
        // Asking `tryGet` rather than the member also lists a name whose member is empty but whose
        // free value is not.
        if (tryGet(std::string(named.first), ignored)) keys.emplace_back(named.first);
    }
    for (const auto& [key, value] : extras) {
        if (value.empty()) continue;
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    return keys;
}

// Each step fills only an empty member, so given values win. Without a process path the second
// step does nothing and the third sees the name the caller gave: "/usr/bin/vim" becomes the
// process path too, while "vim" leaves it empty.
void NotificationContext::deriveMissingValues() {
    if (fileName.empty() && !filePath.empty()) fileName = format::fileNameFromPath(filePath);
    if (applicationName.empty() && !processPath.empty()) {
        applicationName = format::executableNameFromProcessPath(processPath);
    }
    if (processPath.empty() && applicationName.find_first_of("/\\") != std::string::npos) {
        processPath = applicationName;
    }
}

}  // namespace notification
