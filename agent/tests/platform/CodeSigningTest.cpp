#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "TempRoot.h"
#include "paths/ZephPaths.h"
#include "platform/codesign/FakeCodeSigning.h"
#include "platform/codesign/LinuxCodeSigning.h"

namespace {

using platform::SigningInfoStep;

const char* const kTable = R"json({"/Applications/Foo.app": {"teamIdentifier": "T1",
    "certificates": [{"commonName": "Developer ID Application: Foo (T1)", "organization": ["Foo Corp"],
                      "organizationalUnit": ["T1"]}, {"commonName": "Developer ID Certification Authority"}]},
  "/Applications/Broken.app": {"failure": "signingInformation"}})json";

TEST(CodeSigningTest, TheFakeAnswersFromItsFixture) {
    platform::FakeCodeSigning signing(kTable);
    const auto foo = signing.staticSigningInfo("/Applications/Foo.app/");
    ASSERT_FALSE(foo.failedAt);
    ASSERT_EQ(foo.info.certificates.size(), 2u);
    EXPECT_EQ(foo.info.certificates[0].commonName, "Developer ID Application: Foo (T1)");
    EXPECT_EQ(foo.info.certificates[0].organization, std::vector<std::string>{"Foo Corp"});
    EXPECT_EQ(foo.info.teamIdentifier, "T1");
    EXPECT_EQ(signing.staticSigningInfo("/Applications/Broken.app").failedAt, SigningInfoStep::SigningInformation);
    EXPECT_EQ(signing.staticSigningInfo("/nonexistent/Gone.app").failedAt, SigningInfoStep::StaticCode);
    EXPECT_EQ(signing.staticSigningInfo("").failedAt, SigningInfoStep::Url);
    const auto unsignedCode = signing.staticSigningInfo("/");
    EXPECT_FALSE(unsignedCode.failedAt);
    EXPECT_TRUE(unsignedCode.info.certificates.empty());

    for (const char* bad : {"[]", R"({"/a": {"failure": "other"}})", R"({"/a": {"certificates": [1]}})",
                            R"({"/a": {"teamIdentifier": 5}})", "not json"}) {
        EXPECT_THROW(platform::FakeCodeSigning{bad}, std::invalid_argument) << bad;
    }
}

TEST(CodeSigningTest, TheLinuxServiceReadsOnlyARootOwnedTable) {
    if (::geteuid() != 0) GTEST_SKIP() << "the table must belong to root";
    zeph::testing::TempRoot root;
    const std::string table = root.writeFile(zeph::paths::kCodeSigningTable, kTable);
    ::chmod(table.c_str(), 0644);
    platform::LinuxCodeSigning signing;
    EXPECT_EQ(signing.staticSigningInfo("/Applications/Broken.app").failedAt, SigningInfoStep::SigningInformation);

    // Writable by others: ignored, so the code reads as unsigned.
    ::chmod(table.c_str(), 0666);
    const auto ignored = signing.staticSigningInfo(root.at("/Applications"));
    EXPECT_FALSE(ignored.failedAt);
    EXPECT_TRUE(ignored.info.certificates.empty());
    EXPECT_EQ(signing.staticSigningInfo("/Applications/Broken.app").failedAt, SigningInfoStep::StaticCode);
}

}  // namespace
