/*
 * Pins process-wide tables and globals: protected paths match by prefix, allowlist entries match
 * exactly, and the shared state is empty at load.
 */
#include <gtest/gtest.h>

#include "Zeph/ProcessTables.h"
#include "ac/AcSharedState.h"

namespace {

TEST(InstallationPaths, MatchByPrefix) {
    EXPECT_TRUE(isProtectedZephPath("/Applications/VarnSecure.app/Contents/MacOS/VarnSecure"));
    EXPECT_TRUE(isProtectedZephPath("/Library/Application Support/zeph"));
    EXPECT_FALSE(isProtectedZephPath("/Library/Application Support/other"));
    EXPECT_FALSE(isProtectedZephPath(""));
}

TEST(AppleGuiAllowlist, IsExactAndCaseSensitive) {
    // Adding or removing an allowlist entry means changing this count.
    EXPECT_EQ(kAppleGuiAppAllowlist.size(), 37u);
    EXPECT_TRUE(kAppleGuiAppAllowlist.count("com.apple.Safari"));
    EXPECT_FALSE(kAppleGuiAppAllowlist.count("com.apple.safari"));
}

// Holds only if no earlier test in the same process has filled these globals.
TEST(LoadTimeState, StartsEmpty) {
    EXPECT_TRUE(g_inodeToPathMap.empty());
    EXPECT_TRUE(js.is_null());
    EXPECT_FALSE(g_edrCollectorThread.joinable());
    EXPECT_TRUE(notification_map.empty());
}

}  // namespace
