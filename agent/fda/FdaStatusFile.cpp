/*
 * Publishes one flag as a small text file, first making sure that its folder exists. Both
 * locations go through `zeph::paths::resolve`.
 */
#include "fda/FdaStatusFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "FileReplace.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// mkdir -p with an explicit mode; folders already there are left as they are.
bool createFolders(const std::string& folder) {
    std::string place;
    std::size_t start = 0;
    // Creates one prefix per turn. For "/a/b" the prefixes are "", which is skipped, then "/a" and
    // "/a/b"; `start` then lies past the end and the loop stops.
    while (start <= folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        place = folder.substr(0, end);
        if (!place.empty()) {
            if (::mkdir(place.c_str(), kFolderMode) == 0) {
                ::chmod(place.c_str(), kFolderMode);  // exactly 0755, whatever the umask
            } else if (errno != EEXIST) {
                return false;
            }
        }
        start = end + 1;
    }
    // EEXIST is also what `mkdir` gives when a plain file has the name, so the final path is
    // checked to be a directory.
    struct stat facts {};
    return ::stat(folder.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

}  // namespace

void writeFdaStatusFile(bool granted) {
    const std::string folder = zeph::paths::resolve(zeph::paths::kVarnSecureDir);
    const std::string path = zeph::paths::resolve(zeph::paths::kFdaStatusFile);
    std::string error;
    // The folder comes first; if it cannot be made, the write is not tried and the same error is
    // logged.
    if (createFolders(folder) && fileReplace::replaceFileContent(path, granted ? "1\n" : "0\n", error, kFileMode)) return;
    LOG_ERROR(LOGGER, "writeFdaStatusFile: failed to write {}", path);
}
