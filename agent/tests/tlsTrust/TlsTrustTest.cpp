// ZEPH_CA_FILE is honoured only for a file that only root could have placed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FileText.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "TlsTrust.h"
#include "log.h"

namespace {

using zeph::testing::LogLines;
using zeph::testing::TempRoot;

class ExtraRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the trusted owner is root";
        ::chmod(root.path().c_str(), 0755);
    }
    void TearDown() override { ::unsetenv("ZEPH_CA_FILE"); }

    std::string fromEnvironment(const std::string& path) {
        ::setenv("ZEPH_CA_FILE", path.c_str(), 1);
        return tlsTrust::extraRootFromEnvironment();
    }

    TempRoot root;
    LogLines log{LOGGER};
};

TEST_F(ExtraRoot, UnsetMeansNone) {
    ::unsetenv("ZEPH_CA_FILE");
    EXPECT_EQ(tlsTrust::extraRootFromEnvironment(), "");
    EXPECT_EQ(fromEnvironment(""), "");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ExtraRoot, ARootOwnedFileInRootOwnedFoldersIsHonoured) {
    const std::string file = root.writeFile("/backend/root-ca.pem", "pem");
    ::chmod((root.path() + "/backend").c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(fromEnvironment(file), file);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ExtraRoot, AnythingOthersCouldHavePlacedIsIgnoredWithAnErrorLine) {
    struct Case {
        const char* name;
        std::string path;
        std::string reasonPart;
    };
    const std::string folder = root.path() + "/backend";
    const std::string file = root.writeFile("/backend/root-ca.pem", "pem");
    const std::string writable = root.writeFile("/backend/writable.pem", "pem");
    const std::string link = folder + "/link.pem";
    ::chmod(folder.c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    ::chmod(writable.c_str(), 0666);
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string openFolder = root.writeFile("/open/root-ca.pem", "pem");
    ::chmod((root.path() + "/open").c_str(), 0777);
    const std::string foreign = root.writeFile("/foreign/root-ca.pem", "pem");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // Outside the relocated tree the check runs from "/": the sticky, world-writable /tmp fails.
    const std::string outside = zeph::testing::makeTempDir("zeph-ca") + "/root-ca.pem";
    { std::ofstream(outside) << "pem"; }

    const Case cases[] = {
        {"writable by others", writable, "is writable by group or others"},
        {"a link", link, "is a symbolic link"},
        {"in an open folder", openFolder, "/open is writable by group or others"},
        {"owned by another user", foreign, "is owned by uid 65534"},
        {"missing", folder + "/none.pem", "No such file"},
        {"relative", "backend/root-ca.pem", "is not an absolute path"},
        {"outside the tree", outside, "/tmp is writable by group or others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fromEnvironment(c.path), "");
        EXPECT_EQ(log.count("ZEPH_CA_FILE [" + c.path + "] ignored: "), 1u);
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.reasonPart), std::string::npos) << lines.back();
    }
    std::filesystem::remove_all(std::filesystem::path(outside).parent_path());
}

}  // namespace
