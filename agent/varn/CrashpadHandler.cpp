/*
 * Finds the crash handler program shipped with the daemon and keeps a runnable copy at a fixed
 * target path. A target that is already executable ends the work early; otherwise the bundled file
 * is located from the running executable's own path, copied and made executable. Failures are
 * logged and come back as an empty string, so callers need only test for that.
 */
#include "varn/CrashpadHandler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "log.h"
#include "paths/ZephPaths.h"

namespace varn {
namespace {

constexpr const char* kHandlerName = "crashpad_handler";

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string deployCrashpadHandler(const std::string& target, const std::function<std::string()>& locateBundled) {
    // While the target stays executable, locateBundled is not called and the file is not compared
    // with the shipped one.
    if (::access(target.c_str(), X_OK) == 0) return target;

    const std::string source = locateBundled();
    if (source.empty()) {
        LOG_ERROR(LOGGER,
                  "Sentry: crashpad_handler not bundled with ZEPH; crash reporting disabled. Include "
                  "third_party_app/sentry-native/install/bin/crashpad_handler next to the ZEPH executable in the "
                  "installer.");
        return {};
    }

    // Replace the entry rather than write through it: a running handler cannot be overwritten in
    // place, and a link planted at the target must not redirect the copy.
    std::error_code error;
    // The result of the removal is not checked, since a missing target is normal on first use; the
    // copy decides success.
    std::filesystem::remove(target, error);
    error.clear();
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        LOG_ERROR(LOGGER, "Sentry: failed to copy crashpad_handler from {} to {}: {}", source, target, error.message());
        return {};
    }
    // The mode is set explicitly so that it does not depend on the source file's bits.
    if (::chmod(target.c_str(), 0755) != 0) {
        LOG_ERROR(LOGGER, "Sentry: chmod 0755 failed on {}: {}", target, std::strerror(errno));
        return {};
    }
    LOG_INFO(LOGGER, "Sentry: deployed crashpad_handler to {} (from {})", target, source);
    return target;
}

std::string locateCrashpadHandlerFor(const std::string& executablePath) {
    const auto slash = executablePath.rfind('/');
    // For "/opt/z/bin/d" the folder is "/opt/z/bin"; a path without a slash has no folder to
    // search.
    if (slash == std::string::npos) return {};
    const std::string folder = executablePath.substr(0, slash);
    for (const std::string& candidate :
         {folder + "/" + kHandlerName, folder + "/../Resources/" + kHandlerName}) {
        if (exists(candidate)) return candidate;
    }
    return {};
}

}  // namespace varn

std::string locateBundledCrashpadHandler() {
    char resolved[PATH_MAX];
    if (::realpath("/proc/self/exe", resolved) == nullptr) return {};
    return varn::locateCrashpadHandlerFor(resolved);
}

std::string ensureCrashpadHandlerDeployed() {
    return varn::deployCrashpadHandler(zeph::paths::resolve(zeph::paths::kCrashpadHandler),
                                       locateBundledCrashpadHandler);
}
