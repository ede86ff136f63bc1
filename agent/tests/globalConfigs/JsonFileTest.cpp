#include <gtest/gtest.h>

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
    json out = {{"kept", true}};
    std::string error;
    EXPECT_FALSE(coreUtility::getJsonFromFile(path, out, error));
    EXPECT_EQ(error, "Couldn't open the file [" + path + "] for reading. Error: " + std::strerror(ENOENT));
    EXPECT_EQ(out, json({{"kept", true}}));
}

TEST_F(JsonFileTest, InvalidTextAndCommentsFailTheParse) {
    for (const char* text : {"{\"a\":", "", "// note\n{}", "{} trailing"}) {
        SCOPED_TRACE(text);
        const std::string path = root.writeFile("/data/bad.json", text);
        json out = 5;
        std::string error;
        EXPECT_FALSE(coreUtility::getJsonFromFile(path, out, error));
        EXPECT_EQ(error.rfind("Exception occured while parsing file [" + path + "]. Error: ", 0), 0u) << error;
        EXPECT_EQ(out, json(5));
    }
}

TEST_F(JsonFileTest, TheTextReaderKeepsEveryByte) {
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
    EXPECT_EQ(error, "Couldn't open the file for reading! file: " + path);
    EXPECT_EQ(out, "previous");
}

}  // namespace
