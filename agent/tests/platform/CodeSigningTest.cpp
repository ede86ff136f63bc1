/*
 * Checks code-signing answers that come from a JSON table, and the evaluation of requirement
 * strings against signing information. The fake service takes the table in its constructor, while
 * the Linux service reads it from a file under the root prefix. An entry maps a path to an
 * identity, certificates and a SHA-256 digest, or names the step that fails. Static checks judge
 * the file at a path, guest checks start from a process id. The Linux tests run only as root, and
 * write the table and set its mode before they ask the service.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "ChildProcess.h"
#include "TempRoot.h"
#include "dlp/Sha256OfFile.h"
#include "paths/ZephPaths.h"
#include "platform/codesign/FakeCodeSigning.h"
#include "platform/codesign/LinuxCodeSigning.h"
#include "platform/codesign/SigningRequirement.h"

namespace {

using namespace std::chrono_literals;
using platform::SigningInfoStep;

// One signed bundle, its certificates listed from the leaf upwards, and one entry that only names
// a failing step. The second certificate leaves out the organization fields, which the parser must
// accept.
const char* const kTable = R"json({"/Applications/Foo.app": {"teamIdentifier": "T1",
    "certificates": [{"commonName": "Developer ID Application: Foo (T1)", "organization": ["Foo Corp"],
                      "organizationalUnit": ["T1"]}, {"commonName": "Developer ID Certification Authority"}]},
  "/Applications/Broken.app": {"failure": "signingInformation"}})json";

TEST(CodeSigningTest, TheFakeAnswersFromItsFixture) {
    platform::FakeCodeSigning signing(kTable);
    // The table's key has no trailing slash, so the lookup has to treat both spellings as the same
    // path.
    const auto foo = signing.staticSigningInfo("/Applications/Foo.app/");
    ASSERT_FALSE(foo.failedAt);
    ASSERT_EQ(foo.info.certificates.size(), 2u);
    EXPECT_EQ(foo.info.certificates[0].commonName, "Developer ID Application: Foo (T1)");
    EXPECT_EQ(foo.info.certificates[0].organization, std::vector<std::string>{"Foo Corp"});
    EXPECT_EQ(foo.info.teamIdentifier, "T1");
    EXPECT_EQ(signing.staticSigningInfo("/Applications/Broken.app").failedAt, SigningInfoStep::SigningInformation);
    // A path that is neither listed nor on disk fails at StaticCode. The path "/" below exists but
    // is not listed, so it gives no failure and no certificates, which is how unsigned code looks.
    EXPECT_EQ(signing.staticSigningInfo("/nonexistent/Gone.app").failedAt, SigningInfoStep::StaticCode);
    EXPECT_EQ(signing.staticSigningInfo("").failedAt, SigningInfoStep::Url);
    const auto unsignedCode = signing.staticSigningInfo("/");
    EXPECT_FALSE(unsignedCode.failedAt);
    EXPECT_TRUE(unsignedCode.info.certificates.empty());

    // Each table breaks one rule: the top level must be an object, the failure a known step, a
    // certificate an object, the team a string, and the text valid JSON. The constructor has to
    // throw, so a broken fixture shows up before the first lookup.
    for (const char* bad : {"[]", R"({"/a": {"failure": "other"}})", R"({"/a": {"certificates": [1]}})",
                            R"({"/a": {"teamIdentifier": 5}})", "not json"}) {
        EXPECT_THROW(platform::FakeCodeSigning{bad}, std::invalid_argument) << bad;
    }
}

TEST(CodeSigningTest, TheLinuxServiceReadsOnlyARootOwnedTable) {
    // Files written here belong to the effective user, so without root the service would ignore
    // the table and the checks below could not hold.
    if (::geteuid() != 0) GTEST_SKIP() << "the table must belong to root";
    zeph::testing::TempRoot root;
    const std::string table = root.writeFile(zeph::paths::kCodeSigningTable, kTable);
    ::chmod(table.c_str(), 0644);
    // The same object is asked before and after the mode changes, so the service can't settle the
    // table's permissions once at construction.
    platform::LinuxCodeSigning signing;
    EXPECT_EQ(signing.staticSigningInfo("/Applications/Broken.app").failedAt, SigningInfoStep::SigningInformation);

    // Writable by others: ignored, so the code reads as unsigned.
    ::chmod(table.c_str(), 0666);
    // This folder exists in the temporary root, so without a usable table it reads as unsigned and
    // not as missing.
    const auto ignored = signing.staticSigningInfo(root.at("/Applications"));
    EXPECT_FALSE(ignored.failedAt);
    EXPECT_TRUE(ignored.info.certificates.empty());
    // With the table ignored, the listed failure is gone too. Nothing lies at this path, so the
    // answer moves from SigningInformation to StaticCode.
    EXPECT_EQ(signing.staticSigningInfo("/Applications/Broken.app").failedAt, SigningInfoStep::StaticCode);
}

// Real files in a temporary root, and a table that signs them by digest.
class StaticValidityTest : public ::testing::Test {
protected:
    // Returns the full path inside the temporary root, which is also the key the table needs for
    // this file.
    std::string file(const std::string& name, const std::string& content) const {
        return root.writeFile("/opt/" + name, content);
    }
    // The unit goes only into the leaf certificate; the team identifier stays T1. An entry made
    // with T2 therefore differs in just the field that subject.OU reads.
    static nlohmann::json entry(const std::string& digest, const std::string& unit = "T1") {
        // nlohmann makes an object of a brace list whose elements are all pairs starting with a
        // string, and an array of any other. The extra braces around the certificate and the unit
        // therefore make one-element arrays.
        return {{"identifier", "com.foo.tool"},
                {"teamIdentifier", "T1"},
                {"sha256", digest},
                {"certificates", {{{"commonName", "Developer ID Application: Foo (T1)"}, {"organizationalUnit", {unit}}}}}};
    }

    // Members are initialised in the order of declaration: the root first, then the files in it,
    // then the table that hashes those files. Moving signing above the files would use paths that
    // are not yet set.
    zeph::testing::TempRoot root;
    const std::string tool = file("tool", "tool v1");
    const std::string altered = file("altered", "altered v1");
    const std::string noDigest = file("nodigest", "x");
    const std::string unlisted = file("unlisted", "y");
    const std::string otherTeam = file("otherteam", "z");
    // The digests are taken from the content as first written, so a later change to a file no
    // longer matches its entry. The path in unlisted gets no entry and reads as unsigned, although
    // the file exists.
    platform::FakeCodeSigning signing{nlohmann::json{
        {tool, entry(sha256OfFile(tool))},
        {altered, entry(sha256OfFile(altered))},
        {noDigest, {{"identifier", "com.foo.nodigest"}}},
        {otherTeam, entry(sha256OfFile(otherTeam), "T2")},
        {"/Applications/Broken.app", {{"failure", "staticCode"}}},
    }.dump()};
};

TEST_F(StaticValidityTest, OutcomesOfTheStaticCheck) {
    // The temporary stream closes at the end of this statement, so the added bytes are on disk
    // before the check hashes the file. The table still holds the digest of "altered v1".
    std::ofstream(altered, std::ios::app) << " patched";
    const std::string requirement = "anchor apple generic and certificate leaf[subject.OU] = \"T1\"";
    using Outcome = platform::StaticValidity::Outcome;
    // CannotCreate means there was no code to judge at the path; Invalid means there was, and the
    // status says why it failed. The file of the other team has a matching digest, so only its
    // leaf's T2 against the wanted T1 can fail it.
    const struct {
        const char* name;
        std::string path;
        std::optional<std::string> requirement;
        Outcome outcome;
        platform::OSStatus status;
    } cases[] = {
        {"signed and intact", tool, std::nullopt, Outcome::Valid, 0},
        {"meets the requirement", tool, requirement, Outcome::Valid, 0},
        {"another team's leaf", otherTeam, requirement, Outcome::Invalid, platform::errSecCSReqFailed},
        {"requirement not understood", tool, std::string("anchor trusted"), Outcome::Invalid, platform::errSecCSReqInvalid},
        {"altered after signing", altered, std::nullopt, Outcome::Invalid, platform::errSecCSSignatureFailed},
        {"listed without a digest", noDigest, std::nullopt, Outcome::Invalid, platform::errSecCSSignatureFailed},
        {"unsigned", unlisted, std::nullopt, Outcome::Invalid, platform::errSecCSUnsigned},
        {"nothing at the path", root.at("/opt/none"), std::nullopt, Outcome::CannotCreate, platform::errSecCSStaticCodeNotFound},
        {"listed failure", "/Applications/Broken.app", std::nullopt, Outcome::CannotCreate, platform::errSecCSStaticCodeNotFound},
        {"empty path", "", std::nullopt, Outcome::CannotCreate, platform::errSecCSStaticCodeNotFound},
    };
    for (const auto& c : cases) {
        const platform::StaticValidity result = signing.checkStaticValidity(c.path, 0x19, c.requirement);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
    const auto valid = signing.checkStaticValidity(tool, 0x19, std::nullopt);
    EXPECT_EQ(valid.info.identifier, "com.foo.tool");
    EXPECT_EQ(valid.info.teamIdentifier, "T1");
    // The fake records each static check with its flags; the last record belongs to the call just
    // above.
    EXPECT_EQ(signing.staticChecks().back().flags, 0x19u);
}

TEST_F(StaticValidityTest, SigningInformationOfRunningCode) {
    // Ties made-up process ids to paths, so no real process is needed.
    signing.addProcess(10, tool);
    signing.addProcess(11, unlisted);
    signing.addProcess(12, "/Applications/Broken.app");
    EXPECT_EQ(signing.guestSigningInfo(10)->identifier, "com.foo.tool");
    // Unsigned running code still gives a result, only with empty fields. No result at all means
    // that the code could not be examined, as for 12, whose entry names a failure, or 13, which
    // was never added.
    const auto unsignedCode = signing.guestSigningInfo(11);
    ASSERT_TRUE(unsignedCode);
    EXPECT_FALSE(unsignedCode->identifier);
    EXPECT_FALSE(unsignedCode->teamIdentifier);
    EXPECT_FALSE(signing.guestSigningInfo(12));
    EXPECT_FALSE(signing.guestSigningInfo(13));  // no such process
}

TEST(SigningRequirementTest, Clauses) {
    platform::StaticSigningInfo signedInfo;
    signedInfo.identifier = "com.varn.security";
    // The third field is the organizational unit, the one that subject.OU in a requirement is
    // compared with.
    signedInfo.certificates.push_back({std::string("leaf"), {}, {"V4RNTEAM01"}});
    const platform::StaticSigningInfo unsignedInfo;
    // The result has three values: true for met, false for not met, and nullopt for a requirement
    // that is not understood. An identifier without quotes and a plain "anchor apple" are not
    // understood, which differs from failing. Unsigned information has no certificates, so even
    // the bare generic anchor is not met.
    const struct {
        const char* requirement;
        const platform::StaticSigningInfo& info;
        std::optional<bool> met;
    } cases[] = {
        {"anchor apple generic and certificate leaf[subject.OU] = \"V4RNTEAM01\"", signedInfo, true},
        {"anchor apple generic and certificate leaf[subject.OU] = \"V4RNTEAM02\"", signedInfo, false},
        {"anchor apple generic", unsignedInfo, false},
        {"certificate leaf[subject.OU] = \"V4RNTEAM01\"", unsignedInfo, false},
        {"identifier \"com.varn.security\" and anchor apple generic", signedInfo, true},
        {"identifier \"com.varn.updater\"", signedInfo, false},
        {"identifier com.varn.security", signedInfo, std::nullopt},
        {"anchor apple", signedInfo, std::nullopt},
        {"", signedInfo, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::meetsRequirement(c.info, c.requirement), c.met) << c.requirement;
}

TEST(CodeSigningTest, TheLinuxServiceNamesTheCodeOfAProcessByItsExecutable) {
    if (::geteuid() != 0) GTEST_SKIP() << "the table must belong to root";
    zeph::testing::TempRoot root;
    // The kernel's link gives the full path of this test program. The service finds a process's
    // code by its executable, so the table's key must be spelled the same way.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const nlohmann::json table{{self, {{"identifier", "com.test.self"}, {"teamIdentifier", "T9"}, {"sha256", sha256OfFile(self)}}}};
    const std::string path = root.writeFile(zeph::paths::kCodeSigningTable, table.dump());
    ::chmod(path.c_str(), 0644);
    platform::LinuxCodeSigning signing;
    const auto info = signing.guestSigningInfo(::getpid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier, "com.test.self");
    EXPECT_EQ(info->teamIdentifier, "T9");
    EXPECT_EQ(signing.checkStaticValidity(self, 0x19, std::nullopt).outcome, platform::StaticValidity::Outcome::Valid);
    // A negative id names no process, so there is no result.
    EXPECT_FALSE(signing.guestSigningInfo(-5));
}

// A program replaced on disk after its process started: the running code is judged by the image
// the process runs, the file by what lies at the path now.
TEST(CodeSigningTest, TheLinuxServiceChecksTheRunningImageOfAProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "the table must belong to root";
    zeph::testing::TempRoot root;
    const std::string program = root.at("/opt/sleeper");
    std::filesystem::create_directories(root.at("/opt"));
    // A private copy can be deleted and replaced below without touching the system's program.
    std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The digest is taken while the original copy is in place; both checks at the end are measured
    // against it.
    const nlohmann::json table{{program, {{"identifier", "com.test.sleeper"}, {"teamIdentifier", "T9"}, {"sha256", sha256OfFile(program)}}}};
    const std::string tablePath = root.writeFile(zeph::paths::kCodeSigningTable, table.dump());
    ::chmod(tablePath.c_str(), 0644);

    // Thirty seconds outlast the wait of at most 5 s, so the process should still be running when
    // it is checked.
    zeph::testing::ChildProcess child({.args = {program, "30"}});
    // Until the child has executed the copy, its exe link names another program. Removing the file
    // before that could leave the child nothing to start.
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor(
        [&] {
            // With an error code read_symlink does not throw. A failed read gives a path that does
            // not match, and the polling goes on.
            std::error_code error;
            return std::filesystem::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe", error) == program;
        },
        5s));
    // A new file at the path; the running image stays the old one.
    std::filesystem::remove(program);
    // The old file had to be removed first: Linux refuses to open a running program for writing,
    // while removing its name leaves the image intact for the process.
    root.writeFile("/opt/sleeper", "replaced");

    platform::LinuxCodeSigning signing;
    using Outcome = platform::StaticValidity::Outcome;
    // The path now holds the text "replaced", whose digest does not match the entry, so Valid can
    // come only from hashing the process's own image. The static check of the same path fails for
    // that reason.
    EXPECT_EQ(signing.checkGuestValidity(child.pid(), program, 0x19, std::nullopt).outcome, Outcome::Valid);
    EXPECT_EQ(signing.checkStaticValidity(program, 0x19, std::nullopt).outcome, Outcome::Invalid);
    EXPECT_EQ(signing.checkGuestValidity(-5, program, 0x19, std::nullopt).outcome, Outcome::CannotCreate);
}

}  // namespace
