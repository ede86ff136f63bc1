// The process's user, the computer name and the class of the OS release.

#include <gtest/gtest.h>
#include <unistd.h>

#include "userinfo/UserInfo.h"

namespace {

TEST(UserInfo, ReleaseClasses) {
    const struct {
        const char* release;
        OS_VERSION_ENUM1 expected;
        const char* text;
    } cases[] = {
        {"19.6.0", OS_VERSION_CATALINA, "macOS 10.15 Catalina"},
        {"20.1.0", OS_VERSION_BIG_SUR, "macOS 11 Big Sur"},
        {"21.6.0", OS_VERSION_OTHER, "Unknown macOS Version"},
        {"23.0.0", OS_VERSION_OTHER, "Unknown macOS Version"},
        {"120.1", OS_VERSION_OTHER, "Unknown macOS Version"},
        {"6.1.0-13-amd64", OS_VERSION_OTHER, "Unknown macOS Version"},
        {"", OS_VERSION_OTHER, "Unknown macOS Version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(UserInfo::osVersionOfRelease(c.release), c.expected);
        EXPECT_EQ(UserInfo::getOSVersionStr(UserInfo::osVersionOfRelease(c.release)), c.text);
    }
    EXPECT_EQ(UserInfo::getOSVersionStr(OS_VERSION_MONTEREY), "macOS 12 Monterey");
    EXPECT_EQ(UserInfo::getOSVersionStr(static_cast<OS_VERSION_ENUM1>(7)), "Unknown macOS Version");
}

TEST(UserInfo, FactsOfThisProcess) {
    UserInfo& info = UserInfo::getInstance();
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(info.getComputerName(), host);
    EXPECT_FALSE(info.getUserName().empty());
    EXPECT_EQ(UserInfo::isUserAdmin(), ::geteuid() == 0);
    // This kernel is no macOS release.
    EXPECT_EQ(info.getOsVersion(), OS_VERSION_OTHER);
    info.setUserName("someone");
    EXPECT_EQ(info.getUserName(), "someone");
    ::testing::internal::CaptureStdout();
    info.printInfo();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Username: someone\nComputer Name: "), std::string::npos);
    EXPECT_NE(printed.find("OS Version: Unknown macOS Version\n"), std::string::npos);
}

}  // namespace
