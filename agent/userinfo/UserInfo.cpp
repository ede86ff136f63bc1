/*
 * Reads the account name, host name and kernel release through POSIX calls and keeps them for the
 * process. Construction runs init(), and calling that again reads everything afresh, replacing a
 * name given to setUserName(). A lookup that fails yields "Unknown" or OS_VERSION_OTHER, not an
 * error.
 */
#include "userinfo/UserInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <iostream>
#include <vector>

UserInfo& UserInfo::getInstance() {
    static UserInfo instance;
    return instance;
}

UserInfo::UserInfo() { init(); }

void UserInfo::init() {
    userName = findUsername();
    computerName = findComputerName();
    osVersion = findOsVersion();
}

std::string UserInfo::findUsername() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when the system states no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r() returns 0 with a null result for a user without an entry, so both are checked.
    // The name points into the buffer and is copied on return.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return "Unknown";
    }
    return found->pw_name;
}

std::string UserInfo::findComputerName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "Unknown";
    return name;
}

OS_VERSION_ENUM1 UserInfo::findOsVersion() {
    utsname facts{};
    if (::uname(&facts) != 0) return OS_VERSION_OTHER;
    return osVersionOfRelease(facts.release);
}

OS_VERSION_ENUM1 UserInfo::osVersionOfRelease(std::string_view release) {
    // Searching from position 0 only makes this a prefix test, and the dot keeps "200.1" out.
    if (release.rfind("20.", 0) == 0) return OS_VERSION_BIG_SUR;
    if (release.rfind("19.", 0) == 0) return OS_VERSION_CATALINA;
    return OS_VERSION_OTHER;
}

bool UserInfo::isUserAdmin() { return ::geteuid() == 0; }

std::string UserInfo::getOSVersionStr(OS_VERSION_ENUM1 version) {
    switch (version) {
        case OS_VERSION_CATALINA: return "macOS 10.15 Catalina";
        case OS_VERSION_BIG_SUR: return "macOS 11 Big Sur";
        case OS_VERSION_MONTEREY: return "macOS 12 Monterey";
        default: return "Unknown macOS Version";
    }
}

void UserInfo::printInfo() const {
    std::cout << "Username: " << userName << std::endl;
    std::cout << "Computer Name: " << computerName << std::endl;
    std::cout << "Is User Admin: " << (isUserAdmin() ? "Yes" : "No") << std::endl;
    std::cout << "OS Version: " << getOSVersionStr(osVersion) << std::endl;
}
