#include <gtest/gtest.h>

#include <string>

#include "TempRoot.h"
#include "dlp/AppInfo.h"
#include "dlp/DeveloperName.h"
#include "dlp/MetaDataExtractor.h"
#include "platform/codesign/FakeCodeSigning.h"

namespace {

using namespace qorv;
using platform::SigningCertificate;
using platform::StaticSigningInfo;

// Entries go in verbatim, without escaping, so callers must pass well-formed XML; an empty string
// yields a valid plist with no keys.
std::string infoPlist(const std::string& entries) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>)" +
           entries + "</dict></plist>\n";
}

TEST(ApplicationFactsTest, BundleFactsComeFromTheBundleFolderOfTheFirstDotApp) {
    zeph::testing::TempRoot root;
    root.writeFile("/Applications/Foo.app/Contents/Info.plist",
                   infoPlist("<key>CFBundleExecutable</key><string>FooBin</string>"
                             "<key>CFBundleShortVersionString</key><string>2.4.1</string>"
                             "<key>CFBundleIdentifier</key><string>com.foo.app</string>"
                             "<key>NSHumanReadableCopyright</key><string>Copyright \xC2\xA9 2019-2024 Foo Corp. All "
                             "rights reserved.</string>"));
    const std::string executable = root.writeFile("/Applications/Foo.app/Contents/MacOS/FooBin", "binary");
    const std::string bundle = root.at("/Applications/Foo.app");
    // The JSON key is the bundle folder while getFileInfo receives the path of the executable, so
    // the signature is found only if that path is first cut back to Foo.app.
    platform::FakeCodeSigning signing(R"({")" + bundle + R"(": {"teamIdentifier": "TEAM123",
        "certificates": [{"commonName": "Apple Mac OS Application Signing"}]}})");
    // Declared after signing, so it is destroyed first and the fake outlives its installation.
    platform::ScopedCodeSigning installed(signing);

    _FILEINFO info;
    info.filePath = "stale";
    EXPECT_TRUE(MetaDataExtractor().getFileInfo(executable, &info));
    // The folder is Foo.app but the executable is FooBin, which shows that the reported name
    // follows the executable and not the folder.
    EXPECT_EQ(info.fileName, "FooBin.app");
    EXPECT_EQ(info.productVersionNum, "2.4.1");
    EXPECT_EQ(info.bundleIdentifier, "com.foo.app");
    EXPECT_EQ(info.companyName, "Foo Corp");
    // The old value must be gone: a reused record may not carry a path over from an earlier call.
    EXPECT_EQ(info.filePath, "");
    EXPECT_TRUE(MetaDataExtractor().getFileInfo(executable, static_cast<_FILEINFO*>(nullptr)));

    _FILEINFO none;
    EXPECT_FALSE(getAppInfo(root.at("/Applications/Missing.app"), none));
    EXPECT_FALSE(MetaDataExtractor().getFileInfo(root.at("/Applications/Missing.app/Contents/MacOS/x"), &none));
    EXPECT_EQ(none.fileName, "");
}

TEST(ApplicationFactsTest, EachFailurePointOfTheSignatureHasItsText) {
    zeph::testing::TempRoot root;
    root.writeFile("/Applications/Plain.app/Contents/Info.plist", infoPlist(""));
    const std::string plain = root.at("/Applications/Plain.app");
    platform::FakeCodeSigning signing(R"({"/A/Url.app": {"failure": "url"},
        "/A/Code.app": {"failure": "staticCode"}, "/A/Info.app": {"failure": "signingInformation"}})");
    platform::ScopedCodeSigning installed(signing);
    // Paths below /A exist only in the fake, which fails each at the step it names. Nowhere.app is
    // neither listed nor on disk and fails at the static code step, whereas Plain.app is on disk
    // but unlisted and gets as far as having no certificates.
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"", "Failed to create URL for app path."},
        {"/A/Url.app", "Failed to create URL for app path."},
        {"/A/Code.app", "Failed to create static code object."},
        {root.at("/Applications/Nowhere.app"), "Failed to create static code object."},
        {"/A/Info.app", "Failed to retrieve signing information."},
        {plain, "No certificates found in signing information."},
    };
    for (const auto& c : cases) {
        // The preset value proves that a failed lookup leaves the output argument alone.
        std::string developer = "unchanged";
        std::string error;
        EXPECT_FALSE(MetaDataExtractor().getDeveloperName(c.path, developer, error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_EQ(developer, "unchanged") << c.path;
    }
    // Without a developer the facts are still filled, without a company.
    _FILEINFO info;
    EXPECT_TRUE(MetaDataExtractor().getFileInfo(plain, &info));
    EXPECT_EQ(info.companyName, "");
}

TEST(DeveloperNameTest, SigningInformationNamesTheDeveloper) {
    auto leaf = [](std::optional<std::string> cn, std::vector<std::string> o = {}, std::vector<std::string> ou = {}) {
        return SigningCertificate{std::move(cn), std::move(o), std::move(ou)};
    };
    const std::string fullCopyright = "Copyright \xC2\xA9 2019-2024 Foo Corp. All rights reserved.";
    const struct {
        const char* what;
        StaticSigningInfo info;
        std::string copyright;
        std::string developer;
    } cases[] = {
        {"store, no team", {{leaf("Apple Mac OS Application Signing")}, std::nullopt}, fullCopyright,
         "Mac App Store (Apple)"},
        {"store, team, copyright", {{leaf("Apple Mac OS Application Signing")}, "TEAM1"}, fullCopyright, "Foo Corp"},
        {"store, team, no copyright", {{leaf("3rd Party Mac Developer Application: X (Y)")}, "TEAM1"}, "",
         "Mac App Store (TEAM1)"},
        {"store, team, copyright of only years", {{leaf("Apple Mac OS Application Signing")}, "TEAM1"}, "© 2024",
         "Mac App Store (TEAM1)"},
        {"organisation first", {{leaf("Developer ID Application: Bar (T)", {"Bar Org", "Second"}, {"Unit"})}, "T"}, "",
         "Bar Org"},
        {"then unit", {{leaf("Developer ID Application: Bar (T)", {}, {"Unit", "Second"})}, "T"}, "", "Unit"},
        {"then common name", {{leaf("Developer ID Application: Bar Ltd (T)")}, "T"}, "", "Bar Ltd"},
        {"plain common name", {{leaf("Baz")}, std::nullopt}, "", "Baz"},
        {"apple", {{leaf("Apple Code Signing Certification Authority")}, std::nullopt}, "", "Apple Inc"},
        {"software signing", {{leaf("Software Signing")}, std::nullopt}, "", "Apple Inc"},
        {"no common name", {{leaf(std::nullopt)}, std::nullopt}, "", "(unknown)"},
    };
    for (const auto& c : cases) {
        const std::string developer = developerFromSigning(c.info, [&] { return c.copyright; });
        EXPECT_EQ(developer, c.developer) << c.what;
    }
}

TEST(DeveloperNameTest, CompanyOfACopyrightText) {
    const struct {
        std::string copyright;
        std::string company;
    } cases[] = {
        {"Copyright \xC2\xA9 2019-2024 Foo Corp. All rights reserved.", "Foo Corp"},
        {"\xC2\xA9 2024 Foo Corp All rights reserved", "Foo Corp"},
        {"Foo Corp", "Foo Corp"},
        {"Copyright 2024", ""},
        {"Copyright", ""},
        {"\xC2\xA9", ""},
        {"Copyright \xC2", ""},
        {"Copyright 2024 .", ""},
        {std::string(100000, 'a'), std::string(100000, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(companyFromCopyright(c.copyright), c.company) << c.copyright.substr(0, 40);
}

}  // namespace
