#include "coreUtility/BundleCopyright.h"

#include <pugixml.hpp>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "paths/ZephPaths.h"

namespace {

constexpr const char* kCopyrightKey = "NSHumanReadableCopyright";

}  // namespace

std::string getCopyrightString(const std::string& bundlePath) {
    if (bundlePath.empty()) return {};
    const std::filesystem::path bundle = zeph::paths::resolve(bundlePath);
    std::error_code error;
    if (!std::filesystem::is_directory(bundle, error)) return {};

    pugi::xml_document plist;
    if (!plist.load_file((bundle / "Contents" / "Info.plist").c_str())) return {};

    // The information dictionary is the plist's top-level <dict>: <key> elements, each followed
    // by its value element.
    const pugi::xml_node dict = plist.child("plist").child("dict");
    for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
        if (std::strcmp(key.child_value(), kCopyrightKey) != 0) continue;
        const pugi::xml_node value = key.next_sibling();
        if (std::strcmp(value.name(), "string") != 0) return {};
        return value.child_value();
    }
    return {};
}
