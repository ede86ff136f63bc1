/*
 * Checks the MD5 digests of texts and files against known values and against each other. Files are
 * written under a temporary root and hashed by path, together with an error record supplied by the
 * caller. A file that cannot be opened gives an empty digest, while a read that fails after
 * opening is expected to throw.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "CrptoCpp.h"
#include "TempRoot.h"

namespace {

const auto kLowerHexDigest = ::testing::MatchesRegex("[0-9a-f]{32}");

struct KnownDigest {
    std::string content;
    std::string md5;
};

// The last entry passes its length, 3, because a plain literal would end at the zero byte and
// leave only "a".
const KnownDigest kKnownDigests[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
};

TEST(CrptoCppTest, TextDigestsAreLowerCaseMd5OfTheBytes) {
    for (const auto& known : kKnownDigests) {
        const std::string digest = CrptoCpp::getContentMd5(known.content);
        EXPECT_EQ(digest, known.md5) << known.content;
        EXPECT_THAT(digest, kLowerHexDigest);
    }
}

TEST(CrptoCppTest, FileDigestsMatchTheContentAndLeaveTheErrorRecord) {
    zeph::testing::TempRoot root;
    // Starts with values other than zero and empty, so that even a reset of the record would be
    // noticed.
    crypto::errorinfo_t error(7, "as built");
    for (const auto& known : kKnownDigests) {
        const std::string path = root.writeFile("/digest.bin", known.content);
        EXPECT_EQ(CrptoCpp::getMd5(path, error), known.md5) << known.content;
    }
    EXPECT_EQ(error.code, 7u);
    EXPECT_EQ(error.message, "as built");
}

TEST(CrptoCppTest, LargeFilesAreHashedWhole) {
    zeph::testing::TempRoot root;
    std::string content;
    // Grows to at least 3 MiB and 7 bytes. The running numbers make the content differ from place
    // to place, so a block skipped, repeated or swapped would change the digest.
    for (int i = 0; content.size() < (3u << 20) + 7; ++i) content += std::to_string(i) + ",";
    const std::string path = root.writeFile("/large.bin", content);
    crypto::errorinfo_t error(0, "");
    const std::string digest = CrptoCpp::getMd5(path, error);
    EXPECT_THAT(digest, kLowerHexDigest);
    // No known digest exists for this content, so hashing the same bytes from memory serves as the
    // reference.
    EXPECT_EQ(digest, CrptoCpp::getContentMd5(content));
}

TEST(CrptoCppTest, FilesThatCannotBeOpenedGiveAnEmptyDigest) {
    zeph::testing::TempRoot root;
    // The link itself exists but its target does not, so opening it fails as for a missing file.
    std::filesystem::create_symlink(root.at("/nowhere"), root.at("/dangling"));
    const std::string cases[] = {root.at("/missing.bin"), root.at("/no/such/folder/file"), root.at("/dangling"), ""};
    crypto::errorinfo_t error(0, "");
    for (const auto& path : cases) EXPECT_EQ(CrptoCpp::getMd5(path, error), "") << path;
    EXPECT_EQ(error.code, 0u);
    EXPECT_EQ(error.message, "");
}

TEST(CrptoCppTest, FileWithoutReadPermissionGivesAnEmptyDigest) {
    // Permission bits do not stop root from reading, so the open would succeed and the test would
    // prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    zeph::testing::TempRoot root;
    const std::string path = root.writeFile("/secret.bin", "secret");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    crypto::errorinfo_t error(0, "");
    EXPECT_EQ(CrptoCpp::getMd5(path, error), "");
}

TEST(CrptoCppTest, AReadFailureWhileHashingIsThrown) {
    zeph::testing::TempRoot root;
    // A folder can be opened for reading on POSIX systems, but reading its bytes fails, which gets
    // past the open and reaches the failure during hashing.
    std::filesystem::create_directories(root.at("/folder"));
    crypto::errorinfo_t error(0, "");
    EXPECT_ANY_THROW(CrptoCpp::getMd5(root.at("/folder"), error));
}

}  // namespace
