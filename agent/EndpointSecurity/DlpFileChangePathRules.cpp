#include "EndpointSecurity/DlpFileChangePathRules.h"

#include <array>
#include <string_view>

namespace {

template <std::size_t N>
bool containsAny(const std::string& path, const std::array<std::string_view, N>& parts) {
    for (const std::string_view part : parts)
        if (path.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

bool isBackupName(const std::string& path) {
    static constexpr std::array<std::string_view, 5> kParts{".bak", ".backup", ".old", ".swp", ".tmp"};
    return (!path.empty() && path.back() == '~') || containsAny(path, kParts);
}

bool isTemporaryPlace(const std::string& path) {
    static constexpr std::array<std::string_view, 4> kParts{"/private/var/folders/", "/TemporaryItems/", "/.Trashes/",
                                                            "/tmp/"};
    return containsAny(path, kParts);
}

bool isUserDestination(const std::string& path) {
    return path.find("/Users/") != std::string::npos && path.find("/Library/") == std::string::npos;
}
