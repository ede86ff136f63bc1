/*
 * Checks how fixed macOS-style paths are resolved under a settable root prefix and how a fresh
 * root is filled with system folders. The prefix is process-wide state: setRoot changes it and
 * later resolve calls read it, and building a TempRoot already points it at the temporary folder.
 * A test that sets a root by hand must therefore leave behind a prefix that the next test can live
 * with.
 */
#include "paths/ZephPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "FileText.h"

#include "TempRoot.h"

namespace {

TEST(ZephPaths, ResolvesUnderTheRootPrefix) {
    zeph::testing::TempRoot root;
    EXPECT_EQ(zeph::paths::resolve(zeph::paths::kTokenJson),
              root.path() + "/Library/Application Support/zeph/serverFiles/token.json");
}

TEST(ZephPaths, KeepsTheIncidentStoreBackslash) {
    zeph::testing::TempRoot root;
    // On a POSIX file system the backslash is an ordinary character, so this names a file
    // "zeph\reportIncident.db" directly in Application Support, not a file inside the zeph folder.
    const std::string onDisk = zeph::paths::resolve(zeph::paths::kIncidentStore);
    EXPECT_EQ(onDisk, root.path() + "/Library/Application Support/zeph\\reportIncident.db");
}

TEST(ZephPaths, EmptyOrSlashRootMeansTheRealFileSystem) {
    for (const char* prefix : {"", "/", "///"}) {
        // All trailing slashes go, so "///" adds nothing in front; a slash left over would give
        // "//private/tmp/...".
        zeph::paths::setRoot(prefix);
        EXPECT_EQ(zeph::paths::resolve(zeph::paths::kProtectionStateFile), "/private/tmp/.zeph_protection_state")
            << "root '" << prefix << "'";
    }
}

TEST(ZephPaths, TrailingSlashOfTheRootIsDropped) {
    zeph::testing::TempRoot root;
    zeph::paths::setRoot(root.path() + "//");
    EXPECT_EQ(zeph::paths::resolve(zeph::paths::kTrustedTimeFile), root.path() + "/var/lib/varn/trusted_time.json");
}

// A fresh root is a new Mac: its system folders appear with their modes at first use, whatever
// the umask, and folders already there keep theirs.
TEST(ZephPaths, AFreshRootGetsTheSystemFolders) {
    const std::string fresh = zeph::testing::makeTempDir("zeph-fresh");
    // Made beforehand with 0700, so the loop below can tell a folder that was kept from one newly
    // created.
    ASSERT_EQ(::mkdir((fresh + "/Applications").c_str(), 0700), 0);
    // The umask belongs to the whole process. With 077, a folder made by mkdir alone with 0755
    // would end up as 0700, so the modes must be set regardless of it.
    const mode_t previousMask = ::umask(077);
    zeph::paths::setRoot(fresh);
    ::umask(previousMask);
    for (const zeph::paths::SystemFolder& folder : zeph::paths::kSystemFolders) {
        SCOPED_TRACE(std::string(folder.path));
        struct stat info {};
        // lstat does not follow links, so a symbolic link to a folder would fail the check.
        ASSERT_EQ(::lstat((fresh + std::string(folder.path)).c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        const unsigned expected = folder.path == "/Applications" ? 0700u : folder.mode;
        // The mask 07777 also compares the setuid, setgid and sticky bits.
        EXPECT_EQ(info.st_mode & 07777, expected);
    }
    // Every Mac has its bundle of trusted roots: a fresh root gets this machine's, and keeps a
    // bundle a test wrote there.
    EXPECT_EQ(zeph::testing::readWholeFile(fresh + std::string(zeph::paths::kSystemCaBundle)),
              zeph::testing::readWholeFile(std::string(zeph::paths::kHostCaBundle)));
    { std::ofstream(fresh + std::string(zeph::paths::kSystemCaBundle), std::ios::trunc) << "test roots"; }
    std::string error;
    // A second run over a filled root must succeed and leave the bundle's new text alone.
    EXPECT_TRUE(zeph::paths::createSystemFolders(fresh, error)) << error;
    EXPECT_EQ(zeph::testing::readWholeFile(fresh + std::string(zeph::paths::kSystemCaBundle)), "test roots");
    // The prefix is cleared before the tree goes, so no later resolve points into a deleted
    // folder.
    zeph::paths::setRoot("");
    std::filesystem::remove_all(fresh);
}

}  // namespace
