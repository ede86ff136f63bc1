/*
 * Stateless helpers that cut extensions, blanks, dates and developer names out of text.
 */
#include "dlp/MetaDataText.h"

#include <ctime>
#include <filesystem>
#include <string_view>

namespace qorv {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

}  // namespace

std::string getFileExtension(const std::string& path) {
    try {
        return std::filesystem::path(path).extension().string();
    } catch (...) {
        return {};
    }
}

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    // Text of blanks alone ends here; below, `last` is sure to be found.
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::int64_t parseDate(const std::string& text) {
    std::tm calendar{};
    ::strptime(text.c_str(), "%Y:%m:%d %H:%M:%S", &calendar);
    // Tells mktime to take the fields as standard time, even on a summer date.
    calendar.tm_isdst = 0;
    return static_cast<std::int64_t>(std::mktime(&calendar));
}

std::string extractDeveloperName(const std::string& text) {
    const std::size_t colon = text.find(": ");
    if (colon == std::string::npos) return text;
    const std::size_t nameStart = colon + 2;
    // Searched from the name on, so an earlier parenthesis does not count. In "Developer ID
    // Application: Foo Corp (TEAM)" the name starts at 26 and ends before 34, giving 8 characters.
    const std::size_t parenthesis = text.find(" (", nameStart);
    if (parenthesis == std::string::npos) return text;
    return text.substr(nameStart, parenthesis - nameStart);
}

}  // namespace qorv
