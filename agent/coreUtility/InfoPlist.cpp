#include "coreUtility/InfoPlist.h"

#include <pugixml.hpp>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "coreUtility/JsonFile.h"

namespace coreUtility {
namespace {

constexpr std::size_t kMaxPlistBytes = 1024 * 1024;
constexpr std::size_t kMaxValueBytes = 1023;  // the text and its terminating zero fit 1024 bytes

}  // namespace

bool readInfoPlistStrings(const std::string& bundlePath, std::map<std::string, std::string>& strings) {
    if (bundlePath.empty()) return false;
    std::error_code error;
    if (!std::filesystem::is_directory(bundlePath, error)) return false;

    std::string text;
    std::string why;
    if (!readRegularFile((std::filesystem::path(bundlePath) / "Contents" / "Info.plist").string(), kMaxPlistBytes,
                         text, why)) {
        return false;
    }
    pugi::xml_document plist;
    if (!plist.load_buffer(text.data(), text.size())) return false;

    // The dictionary is the plist's top-level <dict>: <key> elements, each followed by its value.
    const pugi::xml_node dict = plist.child("plist").child("dict");
    if (!dict) return false;
    std::map<std::string, std::string> found;
    for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
        const pugi::xml_node value = key.next_sibling();
        if (std::strcmp(value.name(), "string") != 0) continue;
        found.emplace(key.child_value(), value.child_value());
    }
    strings = std::move(found);
    return true;
}

std::string infoPlistValueText(const std::string& bundlePath, const std::string& key) {
    const std::filesystem::path bundle(bundlePath);
    std::filesystem::path plistPath = bundle / "Contents" / "Info.plist";
    std::error_code error;
    if (!std::filesystem::exists(plistPath, error)) plistPath = bundle / "Info.plist";
    std::string text;
    std::string why;
    if (!readRegularFile(plistPath.string(), kMaxPlistBytes, text, why)) return {};
    pugi::xml_document plist;
    if (!plist.load_buffer(text.data(), text.size())) return {};
    const pugi::xml_node dict = plist.child("plist").child("dict");
    if (!dict) return {};
    for (pugi::xml_node name = dict.child("key"); name; name = name.next_sibling("key")) {
        if (key != name.child_value()) continue;
        const pugi::xml_node value = name.next_sibling();
        const std::string kind = value.name();
        if (kind == "string") {
            const std::string found = value.child_value();
            return found.size() > kMaxValueBytes ? std::string() : found;
        }
        if (kind == "integer" || kind == "real" || kind == "date") return value.child_value();
        if (kind == "true" || kind == "false") return kind;
        return {};
    }
    return {};
}

}  // namespace coreUtility
