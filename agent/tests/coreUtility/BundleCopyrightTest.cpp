#include <gtest/gtest.h>

#include <string>

#include "TempRoot.h"
#include "coreUtility/BundleCopyright.h"

namespace {

// Wraps the given key and value elements in a complete XML property list, so each case writes only
// its own entries.
std::string infoPlist(const std::string& entries) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
)" + entries + R"(
</dict>
</plist>
)";
}

TEST(BundleCopyrightTest, ReadsTheCopyrightOfTheBundleFolderAtThePathGiven) {
    zeph::testing::TempRoot root;
    root.writeFile("/Applications/Foo.app/Contents/Info.plist",
                   infoPlist(R"(<key>CFBundleName</key><string>NSHumanReadableCopyright</string>
<key>LSUIElement</key><true/>
<key>NSHumanReadableCopyright</key>
<string>Copyright © 2020-2024 Foo &amp; Sons Ltd. All rights reserved.</string>)"));
    root.writeFile("/Applications/NoKey.app/Contents/Info.plist",
                   infoPlist("<key>CFBundleName</key><string>NoKey</string>"));
    root.writeFile("/Applications/NotText.app/Contents/Info.plist",
                   infoPlist("<key>NSHumanReadableCopyright</key><integer>2024</integer>"));
    root.writeFile("/Applications/Broken.app/Contents/Info.plist", "<plist><dict><key>NSHuman");
    root.writeFile("/Applications/NoPlist.app/Contents/MacOS/NoPlist", "binary");
    // Eight letters of the binary format's mark plus three bytes make the 11 given as the length.
    root.writeFile("/Applications/Binary.app/Contents/Info.plist", std::string("bplist00\xd1\x01\x02", 11));
    // The value alone is 1 MiB, so the whole file is larger than that.
    root.writeFile("/Applications/Huge.app/Contents/Info.plist",
                   infoPlist("<key>NSHumanReadableCopyright</key><string>" + std::string(1024 * 1024, 'x') + "</string>"));
    root.writeFile("/usr/bin/tool", "binary");

    const struct {
        std::string bundle;
        std::string copyright;
    } cases[] = {
        {"/Applications/Foo.app", "Copyright \xC2\xA9 2020-2024 Foo & Sons Ltd. All rights reserved."},
        {"/Applications/Foo.app/", "Copyright \xC2\xA9 2020-2024 Foo & Sons Ltd. All rights reserved."},
        {"/Applications/NoKey.app", ""},
        {"/Applications/NotText.app", ""},
        {"/Applications/Broken.app", ""},
        {"/Applications/NoPlist.app", ""},
        {"/Applications/Binary.app", ""},
        {"/Applications/Huge.app", ""},
        {"/Applications/Missing.app", ""},
        {"/usr/bin/tool", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getCopyrightString(c.bundle.empty() ? "" : root.at(c.bundle)), c.copyright) << c.bundle;
    }
    // A path is a place on disk, never moved under the root a second time.
    EXPECT_EQ(getCopyrightString("/Applications/Foo.app"), "");
}

}  // namespace
