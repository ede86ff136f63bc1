/*
 * Keeps the process-wide root prefix and puts it in front of fixed paths. The prefix is taken from
 * the environment on first use or set by `setRoot`, and either way a non-empty one gets its system
 * folders at once. A shared mutex guards the state, so later lookups can run side by side.
 */
#include "paths/ZephPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "FileReplace.h"
#include "coreUtility/JsonFile.h"
#include "platform/io/MakeFolder.h"

namespace zeph::paths {
namespace {

struct RootState {
    std::shared_mutex mutex;
    bool loaded = false;
    std::string prefix;
};

RootState& state() {
    static RootState s;
    return s;
}

std::string withoutTrailingSlashes(std::string prefix) {
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // A lone slash becomes the empty prefix, and "/srv/mac//" becomes "/srv/mac", so adding "/tmp"
    // never doubles the slash.
    if (prefix == "/") prefix.clear();
    return prefix;
}

void prepareRelocatedRoot(const std::string& prefix) {
    if (prefix.empty()) return;
    // Best effort: a folder that cannot be made shows up as the failure of whatever needs it.
    std::string error;
    // Runs while the caller holds the state's mutex exclusively, so it works from `prefix`;
    // calling `root` or `resolve` here would deadlock.
    createSystemFolders(prefix, error);
}

}  // namespace

bool createSystemFolders(const std::string& rootPrefix, std::string& error) {
    bool allMade = true;
    for (const SystemFolder& folder : kSystemFolders) {
        std::string failure;
        // makeFolder stands before the `allMade` test, so the remaining folders are still tried
        // after a failure while `error` keeps the first.
        if (!platform::makeFolder(rootPrefix + std::string(folder.path), static_cast<mode_t>(folder.mode), failure) && allMade) {
            error = failure;
            allMade = false;
        }
    }
    const std::string privacyDatabase = rootPrefix + std::string(kTccDatabase);
    // O_EXCL creates the file only when nothing is there, so an existing database is never opened
    // or emptied; EEXIST then counts as success.
    const int fd = ::open(privacyDatabase.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST && allMade) {
        error = privacyDatabase + ": " + std::strerror(errno);
        allMade = false;
    }
    const std::string caBundle = rootPrefix + std::string(kSystemCaBundle);
    // lstat does not follow links, so even a dangling link counts as present and is left alone.
    if (struct stat info {}; ::lstat(caBundle.c_str(), &info) != 0) {
        std::string pem;
        std::string failure;
        constexpr std::size_t kBundleCap = 16u << 20;
        if (!coreUtility::readRegularFile(std::string(kHostCaBundle), kBundleCap, pem, failure) ||
            !fileReplace::replaceFileContent(caBundle, pem, failure, 0644)) {
            if (allMade) error = caBundle + ": " + failure;
            allMade = false;
        }
    }
    return allMade;
}

std::string root() {
    RootState& s = state();
    {
        std::shared_lock lock(s.mutex);
        if (s.loaded) return s.prefix;
    }
    std::unique_lock lock(s.mutex);
    // Tested again because another thread may have loaded the prefix between the two locks.
    if (!s.loaded) {
        const char* env = std::getenv("ZEPH_ROOT");
        s.prefix = withoutTrailingSlashes(env ? env : "");
        s.loaded = true;
        prepareRelocatedRoot(s.prefix);
    }
    return s.prefix;
}

void setRoot(std::string rootPrefix) {
    RootState& s = state();
    std::unique_lock lock(s.mutex);
    s.prefix = withoutTrailingSlashes(std::move(rootPrefix));
    s.loaded = true;
    prepareRelocatedRoot(s.prefix);
}

std::string resolve(std::string_view fixedPath) {
    std::string out = root();
    out.append(fixedPath);
    return out;
}

}  // namespace zeph::paths
