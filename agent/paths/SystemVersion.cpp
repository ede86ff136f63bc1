/*
 * Loads a property list as plain text and finds string values by searching for their tags, without
 * an XML parser.
 */
#include "paths/SystemVersion.h"

#include <fstream>
#include <sstream>
#include <string_view>


namespace zeph::systemVersion {

std::string readPlist(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string value(const std::string& plist, const std::string& key) {
    const std::string keyElement = "<key>" + key + "</key>";
    const std::size_t keyAt = plist.find(keyElement);
    if (keyAt == std::string::npos) return {};
    // Only white space may stand between the key and its value. If anything but a string element
    // follows, such as an integer, the result is empty, and later elements are not searched.
    const std::size_t valueAt = plist.find_first_not_of(" \t\r\n", keyAt + keyElement.size());
    constexpr std::string_view kOpen = "<string>";
    if (valueAt == std::string::npos || plist.compare(valueAt, kOpen.size(), kOpen) != 0) return {};
    const std::size_t textAt = valueAt + kOpen.size();
    const std::size_t closeAt = plist.find("</string>", textAt);
    if (closeAt == std::string::npos) return {};
    return plist.substr(textAt, closeAt - textAt);
}

}  // namespace zeph::systemVersion
