#include "dlp/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qorv {
namespace {

// One entered folder: its open stream and the length of its path in the shared buffer.
struct Level {
    DIR* stream;
    std::size_t pathLength;
};

bool isDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// The entry's type without following it; unknown types are asked of the file system.
unsigned char entryType(DIR* folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type;
    struct stat facts {};
    if (::fstatat(::dirfd(folder), entry.d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(facts.st_mode)) return DT_REG;
    if (S_ISDIR(facts.st_mode)) return DT_DIR;
    return DT_UNKNOWN;
}

WalkSkip skipForOpenError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM ? WalkSkip::Descriptors : WalkSkip::Unreadable;
}

// A folder opened below `parent` (or at `path` for the root) without following a link.
DIR* openFolder(int parent, const char* name, int& error) {
    const int descriptor = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    DIR* stream = ::fdopendir(descriptor);
    if (stream == nullptr) {
        error = errno;
        ::close(descriptor);
    }
    return stream;
}

}  // namespace

const char* walkSkipText(WalkSkip why) {
    switch (why) {
        case WalkSkip::Depth: return "too deep";
        case WalkSkip::PathLength: return "path too long";
        case WalkSkip::Descriptors: return "no descriptor left";
        case WalkSkip::Unreadable: return "cannot be read";
    }
    return "";
}

FolderWalkCounts walkFolder(const std::string& root, const FolderWalkCalls& calls, const FolderWalkLimits& limits) {
    FolderWalkCounts counts;
    auto skip = [&](const std::string& path, WalkSkip why) {
        switch (why) {
            case WalkSkip::Depth: ++counts.skippedForDepth; break;
            case WalkSkip::PathLength: ++counts.skippedForPathLength; break;
            case WalkSkip::Descriptors: ++counts.skippedForDescriptors; break;
            case WalkSkip::Unreadable: ++counts.skippedUnreadable; break;
        }
        if (calls.skipped) calls.skipped(path, why);
    };

    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    int error = 0;
    DIR* top = openFolder(AT_FDCWD, path.c_str(), error);
    if (top == nullptr) {
        skip(path, skipForOpenError(error));
        return counts;
    }
    std::vector<Level> levels;
    levels.reserve(limits.maxDepth + 1);
    levels.push_back({top, path.size()});

    while (!levels.empty()) {
        if (calls.keepGoing && !calls.keepGoing()) {
            counts.stopped = true;
            break;
        }
        Level& level = levels.back();
        errno = 0;
        const dirent* entry = ::readdir(level.stream);
        if (entry == nullptr) {
            // The end of this folder, or a read error: either way it is done.
            ::closedir(level.stream);
            levels.pop_back();
            continue;
        }
        if (isDotOrDotDot(entry->d_name)) continue;
        const unsigned char type = entryType(level.stream, *entry);
        if (type != DT_REG && type != DT_DIR) continue;

        path.resize(level.pathLength);
        path += '/';
        path += entry->d_name;
        if (path.size() > limits.maxPathBytes) {
            if (type == DT_DIR) skip(path, WalkSkip::PathLength);
            continue;
        }
        if (type == DT_REG) {
            ++counts.regularFiles;
            if (calls.regularFile) calls.regularFile(path);
            continue;
        }
        if (levels.size() > limits.maxDepth) {
            skip(path, WalkSkip::Depth);
            continue;
        }
        DIR* child = openFolder(::dirfd(level.stream), entry->d_name, error);
        if (child == nullptr) {
            // A link swapped in after the listing is not entered and not counted as a failure.
            if (error != ELOOP && error != ENOTDIR) skip(path, skipForOpenError(error));
            continue;
        }
        levels.push_back({child, path.size()});
    }
    for (const Level& level : levels) ::closedir(level.stream);
    return counts;
}

}  // namespace qorv
