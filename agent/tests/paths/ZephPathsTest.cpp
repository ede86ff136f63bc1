#include "paths/ZephPaths.h"

#include <gtest/gtest.h>

#include "TempRoot.h"

namespace {

TEST(ZephPaths, ResolvesUnderTheRootPrefix) {
    zeph::testing::TempRoot root;
    EXPECT_EQ(zeph::paths::resolve(zeph::paths::kTokenJson),
              root.path() + "/Library/Application Support/zeph/serverFiles/token.json");
}

TEST(ZephPaths, KeepsTheIncidentStoreBackslash) {
    zeph::testing::TempRoot root;
    const std::string onDisk = zeph::paths::resolve(zeph::paths::kIncidentStore);
    EXPECT_EQ(onDisk, root.path() + "/Library/Application Support/zeph\\reportIncident.db");
}

TEST(ZephPaths, EmptyOrSlashRootMeansTheRealFileSystem) {
    for (const char* prefix : {"", "/", "///"}) {
        zeph::paths::setRoot(prefix);
        EXPECT_EQ(zeph::paths::resolve(zeph::paths::kProtectionStateFile), "/private/tmp/.zeph_protection_state")
            << "root '" << prefix << "'";
    }
}

TEST(ZephPaths, TrailingSlashOfTheRootIsDropped) {
    zeph::paths::setRoot("/tmp/x/");
    EXPECT_EQ(zeph::paths::resolve(zeph::paths::kTrustedTimeFile), "/tmp/x/var/lib/varn/trusted_time.json");
    zeph::paths::setRoot("");
}

}  // namespace
