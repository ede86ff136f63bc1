/*
 * Checks the two file readers, one that parses JSON and one that returns the raw text, against
 * files made under a temporary root. Both report failure through their return value and an error
 * text, and both leave the caller's output as it was. The tests therefore fill the output with a
 * known value first and look for it after a failed call. The later tests cover what is refused
 * before or during parsing: things other than regular files, deep nesting and oversized files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "TempRoot.h"
#include "coreUtility/JsonFile.h"

namespace {

using nlohmann::json;
using zeph::testing::TempRoot;

class JsonFileTest : public ::testing::Test {
protected:
    TempRoot root;
};

TEST_F(JsonFileTest, ReadsOneJsonValue) {
    const std::string path = root.writeFile("/data/a.json", R"({"a":[1,2]})");
    json out;
    std::string error;
    ASSERT_TRUE(coreUtility::getJsonFromFile(path, out, error));
    EXPECT_EQ(out, json::parse(R"({"a":[1,2]})"));
}

TEST_F(JsonFileTest, AMissingFileNamesThePathAndTheSystemErrorAndKeepsOut) {
    const std::string path = root.at("/data/missing.json");
    // A value the reader could not have produced from a missing file, so finding it afterwards
    // shows that out was not touched.
    json out = {{"kept", true}};
    std::string error;
    EXPECT_FALSE(coreUtility::getJsonFromFile(path, out, error));
    EXPECT_EQ(error, "Couldn't open the file [" + path + "] for reading. Error: " + std::strerror(ENOENT));
    EXPECT_EQ(out, json({{"kept", true}}));
}

TEST_F(JsonFileTest, InvalidTextAndCommentsFailTheParse) {
    // A cut-off object, an empty file, a comment before a valid object, and text after one. The
    // last two would pass with a parser that skips comments or stops after the first value.
    for (const char* text : {"{\"a\":", "", "// note\n{}", "{} trailing"}) {
        SCOPED_TRACE(text);
        const std::string path = root.writeFile("/data/bad.json", text);
        json out = 5;
        std::string error;
        EXPECT_FALSE(coreUtility::getJsonFromFile(path, out, error));
        // rfind with position 0 matches only at the start, so this checks the prefix and leaves
        // the parser's own wording open.
        EXPECT_EQ(error.rfind("Exception occured while parsing file [" + path + "]. Error: ", 0), 0u) << error;
        EXPECT_EQ(out, json(5));
    }
}

TEST_F(JsonFileTest, TheTextReaderKeepsEveryByte) {
    // The explicit length keeps the zero byte in the middle, where a plain C string would end. The
    // 20 bytes are 10 for the first line with its \r\n, 1 zero, 6 for "binary", 1 for \xff, 1
    // newline and the literal's closing zero.
    const std::string content("line one\r\n\0binary\xff\n", 20);
    const std::string path = root.writeFile("/data/raw.txt", content);
    std::string out = "previous";
    std::string error;
    ASSERT_TRUE(coreUtility::getJsonStrFromFile(path, out, error));
    EXPECT_EQ(out, content);
}

TEST_F(JsonFileTest, TheTextReaderNamesAMissingFile) {
    const std::string path = root.at("/data/none.txt");
    std::string out = "previous";
    std::string error;
    EXPECT_FALSE(coreUtility::getJsonStrFromFile(path, out, error));
    EXPECT_EQ(error, "Couldn't open the file for reading! file: " + path + " (" + std::strerror(ENOENT) + ")");
    EXPECT_EQ(out, "previous");
}

// A folder, a named pipe or a link where a file is expected is a missing file: the reader neither
// blocks on the pipe nor follows the link.
TEST_F(JsonFileTest, OnlyRegularFilesAreRead) {
    // Valid JSON, so the link to it can only be refused for being a link.
    const std::string target = root.writeFile("/data/target.json", "{}");
    const std::string folder = root.at("/data/folder.json");
    const std::string pipe = root.at("/data/pipe.json");
    const std::string link = root.at("/data/link.json");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    for (const std::string& path : {folder, pipe, link}) {
        SCOPED_TRACE(path);
        json out = 5;
        std::string error;
        EXPECT_FALSE(coreUtility::getJsonFromFile(path, out, error));
        EXPECT_EQ(error.rfind("Couldn't open the file [" + path + "] for reading.", 0), 0u) << error;
        EXPECT_EQ(out, json(5));
        std::string text = "previous";
        EXPECT_FALSE(coreUtility::getJsonStrFromFile(path, text, error));
        EXPECT_EQ(text, "previous");
    }
}

TEST_F(JsonFileTest, NestingPastTheCapAndOversizedFilesAreRefusedWithoutQuotingTheContent) {
    // One hundred thousand levels against a cap of 64. The brackets balance, so the depth is the
    // only reason to refuse the text.
    const std::string deep = root.writeFile("/data/deep.json", std::string(100000, '[') + std::string(100000, ']'));
    json out = 5;
    std::string error;
    EXPECT_FALSE(coreUtility::getJsonFromFile(deep, out, error));
    EXPECT_NE(error.find("nested deeper than 64 levels"), std::string::npos) << error;

    // The string and the object are never closed, so parsing fails inside the token value, where
    // an error that quotes its input would reveal it.
    const std::string secret = root.writeFile("/data/secret.json", R"({"access_token":"s3cr3t-t0ken)");
    EXPECT_FALSE(coreUtility::getJsonFromFile(secret, out, error));
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;

    // 102 bytes of valid JSON against a limit of 64, so only the size can cause the failure.
    const std::string big = root.writeFile("/data/big.json", "[" + std::string(100, ' ') + "]");
    coreUtility::JsonFileFailure failure;
    EXPECT_FALSE(coreUtility::parseJsonFile(big, out, failure, boundedJson::Limits{.maxBytes = 64}));
    // An oversized file counts as a failure to open, not as a failure to parse.
    EXPECT_EQ(failure.step, coreUtility::JsonFileFailure::Step::Open);
    // The same out went through all three refused reads and still holds its first value.
    EXPECT_EQ(out, json(5));
}

}  // namespace
