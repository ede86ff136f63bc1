#include "coreUtility/FriendlyAppName.h"

#include <string_view>

namespace coreUtility {

std::string friendlyAppName(const std::string& path) {
    if (path.empty()) return path;

    constexpr std::string_view kBundleMark = ".app/";
    if (const std::size_t bundleAt = path.find(kBundleMark); bundleAt != std::string::npos) {
        const std::size_t slash = path.rfind('/', bundleAt);
        const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
        return path.substr(nameAt, bundleAt - nameAt);
    }

    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr std::string_view kBundleSuffix = ".app";
    if (name.size() > kBundleSuffix.size() && name.ends_with(kBundleSuffix)) {
        name.resize(name.size() - kBundleSuffix.size());
    }
    return name.empty() ? path : name;
}

}  // namespace coreUtility
