#pragma once
// Whether a file the daemon hands to a tool or runs as root can be trusted: the file and every
// folder above it belong to the trusted owner (root) and nobody else may write them, so no other
// user can have placed or swapped it. A symbolic link anywhere on the way is refused.
//
// A folder or file writable by the admin group is accepted: its members can become root at will,
// and the system's own /Applications is root:admin 0775, where the app bundle lies.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace trustedpath {

// The macOS "admin" group.
inline constexpr gid_t kAdminGroupId = 80;

struct Verdict {
    bool trusted = false;
    std::string reason;  // why not, naming the offending place
};

// Checks one of the daemon's fixed paths as it lies on disk. The folders checked run from the
// path root (which stands for "/" in a relocated tree) down to the file, which must be a
// regular file.
Verdict checkFile(std::string_view fixedPath, uid_t owner = 0);

// The same check for a path given from outside (an environment variable). A path inside the
// relocated tree is checked from the path root down, as the fixed paths are; any other path from
// "/" down. A relative path is refused.
Verdict checkAbsoluteFile(std::string_view path, uid_t owner = 0);

// Checks `topFolder` ("" for "/") and then each step of `fixedPath` under it, down to the file.
Verdict checkFromFolder(std::string_view topFolder, std::string_view fixedPath, uid_t owner = 0);

// The check of `checkAbsoluteFile` with the root prefix given ("" for the real file system), so
// a program without the daemon's paths can use it (library zeph_trustedpath_rule).
Verdict checkAbsoluteFileUnder(std::string_view rootPrefix, std::string_view path, uid_t owner = 0);

}  // namespace trustedpath
