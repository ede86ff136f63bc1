/*
 * Walks a path from its top folder down to the file, and refuses at the first place that fails the
 * type, owner or write-permission test. Both entry points end in checkFromFolder.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "UnixSocket/TrustedPath.h"

namespace trustedpath {
namespace {

enum class Expect { Folder, RegularFile };

// Empty when `place` passes; otherwise why not.
std::string refusal(const std::string& place, Expect expect, uid_t owner) {
    struct stat facts {};
    // lstat looks at the link itself; stat would follow it and the next test could never see one.
    if (::lstat(place.c_str(), &facts) != 0) return place + ": " + std::strerror(errno);
    if (S_ISLNK(facts.st_mode)) return place + " is a symbolic link";
    if (expect == Expect::Folder && !S_ISDIR(facts.st_mode)) return place + " is not a folder";
    if (expect == Expect::RegularFile && !S_ISREG(facts.st_mode)) return place + " is not a regular file";
    if (facts.st_uid != owner) return place + " is owned by uid " + std::to_string(facts.st_uid);
    // Mode 0775 passes with group 80 and fails with group 20; write permission for others fails
    // with either.
    const bool groupMayWrite = (facts.st_mode & S_IWGRP) != 0 && facts.st_gid != kAdminGroupId;
    if (groupMayWrite || (facts.st_mode & S_IWOTH) != 0) return place + " is writable by group or others";
    return {};
}

}  // namespace

Verdict checkFromFolder(std::string_view topFolder, std::string_view fixedPath, uid_t owner) {
    const std::string top(topFolder);
    std::string place = top.empty() ? "/" : top;
    if (std::string why = refusal(place, Expect::Folder, owner); !why.empty()) return {false, why};
    // For "/a/b.pem" the places checked are "/", "/a" and "/a/b.pem"; keeping the slash would make
    // them "//a" and "//a/b.pem".
    if (top.empty()) place.clear();

    std::size_t start = 0;
    while (start < fixedPath.size()) {
        while (start < fixedPath.size() && fixedPath[start] == '/') ++start;
        if (start == fixedPath.size()) break;
        std::size_t end = fixedPath.find('/', start);
        if (end == std::string_view::npos) end = fixedPath.size();
        place += '/';
        place.append(fixedPath.substr(start, end - start));
        // Trailing slashes do not count as a further step, so in "/a/b//" the step "b" must be the
        // regular file.
        const bool last = fixedPath.find_first_not_of('/', end) == std::string_view::npos;
        if (std::string why = refusal(place, last ? Expect::RegularFile : Expect::Folder, owner); !why.empty()) {
            return {false, why};
        }
        start = end;
    }
    // Reached unchanged when the path is empty or only slashes: a folder alone is no file.
    if (place.empty() || place == top) return {false, "no file named"};
    return {true, {}};
}

Verdict checkAbsoluteFileUnder(std::string_view rootPrefix, std::string_view path, uid_t owner) {
    if (path.empty() || path.front() != '/') return {false, std::string(path) + " is not an absolute path"};
    const std::string_view root = rootPrefix;
    // The slash after the prefix is required, so root "/tmp/r" takes in "/tmp/r/x" but not
    // "/tmp/r2/x".
    if (!root.empty() && path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/') {
        return checkFromFolder(root, path.substr(root.size()), owner);
    }
    return checkFromFolder({}, path, owner);
}

}  // namespace trustedpath
