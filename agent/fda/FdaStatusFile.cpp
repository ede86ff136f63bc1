#include "fda/FdaStatusFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/io/WriteAll.h"

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// mkdir -p with an explicit mode; folders already there are left as they are.
bool createFolders(const std::string& folder) {
    std::string place;
    std::size_t start = 0;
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
    struct stat facts {};
    return ::stat(folder.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

using platform::writeAll;

// A private temporary file beside `path`, renamed over it once complete.
bool replaceAtomically(const std::string& folder, const std::string& path, std::string_view content) {
    std::string pattern = folder + "/.fda_status.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const std::string temporary(name.data());
    const bool written = ::fchmod(fd, kFileMode) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

void writeFdaStatusFile(bool granted) {
    const std::string folder = zeph::paths::resolve(zeph::paths::kVarnSecureDir);
    const std::string path = zeph::paths::resolve(zeph::paths::kFdaStatusFile);
    if (createFolders(folder) && replaceAtomically(folder, path, granted ? "1\n" : "0\n")) return;
    LOG_ERROR(LOGGER, "writeFdaStatusFile: failed to write {}", path);
}
