/*
 * Finds the console's owner with stat and turns uids and names into user entries. An empty root
 * prefix sends lookups to the system's reentrant passwd functions, while any other prefix scans
 * the passwd file under that root. Both ways copy name and uid out before the lookup buffer is
 * freed, and both report a failure the same way as an unknown user.
 */
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/user/ConsoleUser.h"

namespace platform {

namespace {

// Runs getpwuid_r or getpwnam_r with a buffer of the size the system suggests.
template <typename Lookup>
std::optional<UserEntry> lookUp(Lookup lookup) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggestion, and 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A nonzero result is an error; zero with a null `found` means there is no such user.
    if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
    return UserEntry{found->pw_name, found->pw_uid};
}

// The first entry of a passwd-format file that `matches`; nothing when the file cannot be read.
std::optional<UserEntry> findInFile(const std::string& file, const std::function<bool(const passwd&)>& matches) {
    // The "e" in the mode keeps the descriptor from leaking into programs started by exec.
    const std::unique_ptr<FILE, int (*)(FILE*)> in(::fopen(file.c_str(), "re"), &::fclose);
    if (!in) return std::nullopt;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* read = nullptr;
    while (::fgetpwent_r(in.get(), &entry, buffer.data(), buffer.size(), &read) == 0 && read != nullptr) {
        if (matches(entry)) return UserEntry{entry.pw_name, entry.pw_uid};
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> SystemConsoleUser::consoleOwner() {
    struct stat info {};
    // The prefix is simply put in front: "/tmp/r" gives "/tmp/r/dev/console", and "" gives the
    // real device.
    if (::stat((rootPrefix_ + "/dev/console").c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

std::optional<UserEntry> SystemConsoleUser::userById(uid_t uid) {
    if (!rootPrefix_.empty()) {
        return findInFile(rootPrefix_ + "/etc/passwd", [uid](const passwd& entry) { return entry.pw_uid == uid; });
    }
    return lookUp([uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
    });
}

std::optional<UserEntry> SystemConsoleUser::userByName(const std::string& name) {
    if (!rootPrefix_.empty()) {
        return findInFile(rootPrefix_ + "/etc/passwd",
                          [&name](const passwd& entry) { return std::strcmp(entry.pw_name, name.c_str()) == 0; });
    }
    return lookUp([&name](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
    });
}

ConsoleUser& systemConsoleUser() {
    static SystemConsoleUser instance;
    return instance;
}

}  // namespace platform
