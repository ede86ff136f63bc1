#include "selfProtection/TrayAppProcesses.h"

#include <filesystem>
#include <system_error>

#include "paths/ZephPaths.h"

namespace trayapp {

std::optional<std::string> executableOfThisRoot() {
    if (zeph::paths::root().empty()) return std::nullopt;
    const std::filesystem::path executable = zeph::paths::resolve(zeph::paths::kTrayAppExecutable);
    std::error_code error;
    // The kernel names an executable by its real path: a root reached through a link (/tmp as a
    // link, say) would otherwise match nothing.
    const std::filesystem::path real = std::filesystem::weakly_canonical(executable, error);
    return (error ? executable : real).string();
}

}  // namespace trayapp
