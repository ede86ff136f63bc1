/*
 * Checks the file digests against published values, against each other and on paths that cannot be
 * read. Known contents pin down the single-digest functions, the one-pass triple and sha256OfFile;
 * a large file then compares these with one another, as no expected value is written down for it.
 * Failures show in two ways: calculate_hash_from_file throws with a message naming the path, while
 * the other functions tried there give empty strings. Every test works in a TempRoot of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "TempRoot.h"
#include "dlp/MetaDataExtractor.h"
#include "dlp/Sha256OfFile.h"

namespace {

using qorv::MetaDataExtractor;

struct Known {
    std::string content;
    std::string sha256;
    std::string sha1;
    std::string md5;
};

const Known kKnown[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "900150983cd24fb0d6963f7d28e17f72"},
};

TEST(DigestsTest, KnownContentGivesTheKnownDigestsInEveryForm) {
    zeph::testing::TempRoot root;
    for (const Known& known : kKnown) {
        // The name carries the content's length, here file-0 and file-3, so a new row of an
        // already used length would write to the same path.
        const std::string file = root.writeFile("/Users/a/file-" + std::to_string(known.content.size()), known.content);
        EXPECT_EQ(MetaDataExtractor::calculate_sha256(file), known.sha256);
        EXPECT_EQ(MetaDataExtractor::calculate_sha1(file), known.sha1);
        EXPECT_EQ(MetaDataExtractor::calculate_md5(file), known.md5);
        EXPECT_EQ(MetaDataExtractor::sha256_from_file(file), known.sha256);
        EXPECT_EQ(sha256OfFile(file), known.sha256);
        std::string sha256, sha1, md5;
        MetaDataExtractor::calculate_hashes_from_file(file, sha256, sha1, md5);
        EXPECT_EQ(sha256, known.sha256);
        EXPECT_EQ(sha1, known.sha1);
        EXPECT_EQ(md5, known.md5);
    }
}

TEST(DigestsTest, TheOnePassTripleEqualsTheSinglesAcrossChunkBoundaries) {
    zeph::testing::TempRoot root;
    std::string content;
    // The cast keeps the low byte. i * 7 alone would repeat every 256 bytes; i / 256 shifts each
    // such block by one, so byte 0 is 0 and byte 256 is 1, and a block read twice or skipped
    // changes the digest.
    for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7 + i / 256);
    const std::string file = root.writeFile("/Users/a/large.bin", content);
    std::string sha256, sha1, md5;
    MetaDataExtractor::calculate_hashes_from_file(file, sha256, sha1, md5);
    EXPECT_EQ(sha256, MetaDataExtractor::calculate_sha256(file));
    EXPECT_EQ(sha1, MetaDataExtractor::calculate_sha1(file));
    EXPECT_EQ(md5, MetaDataExtractor::calculate_md5(file));
    EXPECT_EQ(sha256OfFile(file), sha256);
}

// Reaching the line after the call counts as a failure, and the message must match whole. An
// exception of another type is not caught here and fails the test by itself.
void expectThrowsWith(const std::string& path, const std::string& text) {
    try {
        MetaDataExtractor::calculate_hash_from_file(path, EVP_sha256());
        ADD_FAILURE() << "no exception for " << path;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(DigestsTest, OnlyReadableRegularFilesAreDigestedAndFailuresLeaveNothing) {
    zeph::testing::TempRoot root;
    const std::string missing = root.at("/Users/a/missing.txt");
    // Opening a named pipe for reading would wait for a writer; it must fail at once instead.
    const std::string pipe = root.at("/Users/a/pipe");
    // mkfifo does not create folders, so this file is written first to bring the parent folder
    // into being.
    root.writeFile("/Users/a/keep", "");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = root.at("/Users/a");
    // A regular file whose read fails (EIO at offset 0).
    const std::string unreadable = "/proc/self/mem";

    expectThrowsWith(missing, "Unable to open file: " + missing);
    expectThrowsWith(pipe, "Unable to open file: " + pipe);
    expectThrowsWith(folder, "Unable to open file: " + folder);
    expectThrowsWith(unreadable, "Unable to read file: " + unreadable);

    for (const std::string& path : {missing, pipe, folder, unreadable}) {
        EXPECT_EQ(MetaDataExtractor::calculate_md5(path), "") << path;
        EXPECT_EQ(sha256OfFile(path), "") << path;
        // The strings start non-empty so that a call which merely leaves its outputs alone is
        // noticed.
        std::string sha256 = "x", sha1 = "x", md5 = "x";
        MetaDataExtractor::calculate_hashes_from_file(path, sha256, sha1, md5);
        EXPECT_EQ(sha256 + sha1 + md5, "") << path;
    }
}

}  // namespace
