#include <gtest/gtest.h>

#include "Zeph/ProcessTables.h"
#include "ac/AcSharedState.h"

namespace {

TEST(CodeSigningFlags, NamesEveryWholeMaskSet) {
    struct Case {
        std::uint32_t flags;
        const char* names;
    };
    const Case cases[] = {
        {0x0, ""},
        {0x5, "CS_VALID,CS_GET_TASK_ALLOW"},
        {0x2, "CS_ADHOC"},  // one bit of CS_ALLOWED_MACHO is not all of it
        {0x33f02, "CS_ADHOC,CS_HARD,CS_KILL,CS_CHECK_EXPIRATION,CS_RESTRICT,CS_ENFORCEMENT,CS_REQUIRE_LV,"
                  "CS_RUNTIME,CS_LINKER_SIGNED,CS_ALLOWED_MACHO"},
        {0x40000000, "CS_DEV_CODE"},
    };
    for (const Case& c : cases) EXPECT_EQ(codesigning_flags_str(c.flags), c.names) << std::hex << c.flags;
}

TEST(InstallationPaths, MatchByPrefix) {
    EXPECT_TRUE(isProtectedZephPath("/Applications/VarnSecure.app/Contents/MacOS/VarnSecure"));
    EXPECT_TRUE(isProtectedZephPath("/Library/Application Support/zeph"));
    EXPECT_FALSE(isProtectedZephPath("/Library/Application Support/other"));
    EXPECT_FALSE(isProtectedZephPath(""));
}

TEST(AppleGuiAllowlist, IsExactAndCaseSensitive) {
    EXPECT_EQ(kAppleGuiAppAllowlist.size(), 37u);
    EXPECT_TRUE(kAppleGuiAppAllowlist.count("com.apple.Safari"));
    EXPECT_FALSE(kAppleGuiAppAllowlist.count("com.apple.safari"));
}

TEST(LoadTimeState, StartsEmpty) {
    EXPECT_TRUE(g_inodeToPathMap.empty());
    EXPECT_TRUE(js.is_null());
    EXPECT_FALSE(g_edrCollectorThread.joinable());
    EXPECT_TRUE(notification_map.empty());
}

}  // namespace
