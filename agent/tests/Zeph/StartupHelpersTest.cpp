/*
 * Checks how the macOS version is read and named, using a version file under a temporary root, and
 * the exact usage text.
 */
#include "Zeph/StartupHelpers.h"

#include <gtest/gtest.h>

#include "TempRoot.h"
#include "paths/ZephPaths.h"

namespace {

// For 10.x the second number decides the name; from 11 on the first is enough. Versions below and
// above the known range, 10.12 and 15.0, give "Unknown".
TEST(MacOSReleaseName, ByLeadingVersion) {
    const struct {
        const char* version;
        const char* name;
    } cases[] = {
        {"14.2.1", "Sonoma"},      {"13.0", "Ventura"},      {"12.7", "Monterey"},   {"11.7.10", "Big Sur"},
        {"10.15.7", "Catalina"},   {"10.14", "Mojave"},      {"10.13.6", "High Sierra"},
        {"10.12", "Unknown"},      {"15.0", "Unknown"},      {"", "Unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(macOSReleaseName(c.version), c.name) << c.version;
}

TEST(MacOSVersion, ReadsTheSystemVersionFile) {
    zeph::testing::TempRoot root;
    // The temporary root has no version file yet.
    EXPECT_EQ(getMacOSVersion(), "Unknown");
    // The build number comes first, so the reader must go by key and not take the first string.
    root.writeFile(zeph::paths::kSystemVersionPlist,
                   "<plist><dict>\n<key>ProductBuildVersion</key>\n<string>23C71</string>\n"
                   "<key>ProductName</key>\n<string>macOS</string>\n"
                   "<key>ProductVersion</key>\n<string>14.2</string>\n</dict></plist>\n");
    EXPECT_EQ(getMacOSVersion(), "14.2 Sonoma");
    // 14.2 is padded to 14.2.0 at the front but kept as written in the brackets.
    EXPECT_EQ(get_macos_version(), "macOS 14.2.0 (14.2 Build 23C71)");
}

TEST(Usage, PrintsTheFiveLines) {
    ::testing::internal::CaptureStdout();
    print_usage("zeph");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Usage: zeph (serial | asynchronous) (verbose)\nArguments:\n\tserial\t\tUse serial message handler\n"
              "\tasynchronous\tUse asynchronous message handler\n\tverbose\t\tTurns on verbose logging\n");
}

}  // namespace
