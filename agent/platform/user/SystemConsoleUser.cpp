#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/user/ConsoleUser.h"

namespace platform {

namespace {

// Runs getpwuid_r or getpwnam_r with a buffer of the size the system suggests.
template <typename Lookup>
std::optional<UserEntry> lookUp(Lookup lookup) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
    return UserEntry{found->pw_name, found->pw_uid};
}

}  // namespace

std::optional<uid_t> SystemConsoleUser::consoleOwner() {
    struct stat info {};
    if (::stat("/dev/console", &info) != 0) return std::nullopt;
    return info.st_uid;
}

std::optional<UserEntry> SystemConsoleUser::userById(uid_t uid) {
    return lookUp([uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
    });
}

std::optional<UserEntry> SystemConsoleUser::userByName(const std::string& name) {
    return lookUp([&name](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
    });
}

ConsoleUser& systemConsoleUser() {
    static SystemConsoleUser instance;
    return instance;
}

}  // namespace platform
