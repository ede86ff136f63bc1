#pragma once
// The daemon process's user name, the computer name and a coarse class of the running OS
// release, read once when the process-wide instance is made.

#include <cstdint>
#include <string>
#include <string_view>

enum OS_VERSION_ENUM1 : std::int32_t {
    OS_VERSION_OTHER = 0,
    OS_VERSION_CATALINA = 1,
    OS_VERSION_BIG_SUR = 2,
    OS_VERSION_MONTEREY = 3,  // never detected; kept for its display text
};

class UserInfo {
public:
    static UserInfo& getInstance();

    UserInfo();

    void init();
    static std::string findUsername();
    static std::string findComputerName();
    static OS_VERSION_ENUM1 findOsVersion();
    // The class of a kernel release text ("19.6.0" is Catalina; "20." Big Sur; anything else other).
    static OS_VERSION_ENUM1 osVersionOfRelease(std::string_view release);

    std::string getUserName() const { return userName; }
    std::string getComputerName() const { return computerName; }
    OS_VERSION_ENUM1 getOsVersion() const { return osVersion; }
    void setUserName(const std::string& name) { userName = name; }
    static bool isUserAdmin();
    static std::string getOSVersionStr(OS_VERSION_ENUM1 version);
    void printInfo() const;

private:
    std::string userName;
    std::string computerName;
    OS_VERSION_ENUM1 osVersion = OS_VERSION_OTHER;
};
