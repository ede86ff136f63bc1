/*
 * Exercises the deployment and lookup of the crash handler on real files below a temporary root.
 * Deployment gets a target path and a callback that yields the shipped handler; the tests then
 * read back the returned path, the file's content and its mode. Lookup gets the path of an
 * executable and is checked by the exact string it returns. The fixture gives each test a fresh
 * root, so files from one test can't affect another.
 */
#include "varn/CrashpadHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TempRoot.h"

namespace {

const std::string kTarget = "/Library/Application Support/zeph/crashpad_handler";

class CrashpadHandlerTest : public ::testing::Test {
protected:
    // Takes a path as seen inside the root and returns the real one. The separate chmod sets the
    // exact mode, which the umask can't reduce.
    std::string write(const std::string& fixedPath, const std::string& content, mode_t mode) const {
        const std::string path = root.writeFile(fixedPath, content);
        ::chmod(path.c_str(), mode);
        return path;
    }
    static mode_t modeOf(const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        // The mask drops the file type bits, so the result compares directly with values such as
        // 0755.
        return info.st_mode & 07777;
    }

    zeph::testing::TempRoot root;
};

TEST_F(CrashpadHandlerTest, AnExecutableDeployedHandlerIsUsedAsItIs) {
    // The contents and modes differ on purpose: a needless copy would show as "shipped", a
    // needless chmod as 0755.
    const std::string target = write(kTarget, "deployed", 0750);
    const std::string shipped = write("/bundle/crashpad_handler", "shipped", 0755);
    bool looked = false;
    EXPECT_EQ(varn::deployCrashpadHandler(target, [&] {
                  looked = true;
                  return shipped;
              }),
              target);
    EXPECT_FALSE(looked);
    EXPECT_EQ(root.readFile(kTarget), "deployed");
    EXPECT_EQ(modeOf(target), 0750u);
}

TEST_F(CrashpadHandlerTest, ANonExecutableOrMissingOneIsCopiedFromTheShippedOneAndMade0755) {
    // With 0700 on the source, the 0755 expected below can't come from copying the source's mode.
    const std::string shipped = write("/bundle/crashpad_handler", "shipped", 0700);
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "not executable" : "missing");
        const std::string target = root.at(kTarget);
        // Clears the handler deployed by the previous pass; on the first pass there is nothing to
        // remove, which is not an error.
        std::filesystem::remove(target);
        if (present) write(kTarget, "stale", 0644);
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        EXPECT_EQ(varn::deployCrashpadHandler(target, [&] { return shipped; }), target);
        EXPECT_EQ(root.readFile(kTarget), "shipped");
        EXPECT_EQ(modeOf(target), 0755u);
    }
}

TEST_F(CrashpadHandlerTest, ALinkPlantedAtTheTargetIsReplacedNotWrittenThrough) {
    const std::string shipped = write("/bundle/crashpad_handler", "shipped", 0755);
    // Opening the target for writing would follow the link and overwrite this file, so its content
    // must still be "keep" afterwards.
    const std::string victim = write("/etc/victim", "keep", 0644);
    const std::string target = root.at(kTarget);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::create_symlink(victim, target);
    EXPECT_EQ(varn::deployCrashpadHandler(target, [&] { return shipped; }), target);
    EXPECT_EQ(root.readFile("/etc/victim"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
}

TEST_F(CrashpadHandlerTest, NothingShippedAndNothingDeployedGivesEmpty) {
    EXPECT_EQ(varn::deployCrashpadHandler(root.at(kTarget), [] { return std::string(); }), "");
}

TEST_F(CrashpadHandlerTest, TheShippedHandlerIsFoundBesideTheExecutableThenInResources) {
    const std::string exe = write("/App/Contents/MacOS/zeph", "exe", 0755);
    EXPECT_EQ(varn::locateCrashpadHandlerFor(exe), "");
    write("/App/Contents/Resources/crashpad_handler", "r", 0755);
    // The ".." stays in the result: the comparison is on text, not on resolved paths.
    EXPECT_EQ(varn::locateCrashpadHandlerFor(exe), root.path() + "/App/Contents/MacOS/../Resources/crashpad_handler");
    write("/App/Contents/MacOS/crashpad_handler", "b", 0755);
    EXPECT_EQ(varn::locateCrashpadHandlerFor(exe), root.path() + "/App/Contents/MacOS/crashpad_handler");
    // A bare name has no directory to search beside, and gives an empty result.
    EXPECT_EQ(varn::locateCrashpadHandlerFor("zeph"), "");
}

}  // namespace
