#include "coreUtility/InfoPlist.h"

#include <pugixml.hpp>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "coreUtility/JsonFile.h"

namespace coreUtility {
namespace {

constexpr std::size_t kMaxPlistBytes = 1024 * 1024;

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

}  // namespace coreUtility
