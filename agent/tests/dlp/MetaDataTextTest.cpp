#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "dlp/ExiftoolValues.h"
#include "dlp/MetaDataText.h"

namespace {

using namespace qorv;

TEST(MetaDataTextTest, ExtensionIsTheLastDotOfTheLastComponent) {
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"/Users/a/Report.PDF", ".PDF"}, {"/Users/a/x.tar.gz", ".gz"}, {"/Users/a/README", ""},
        {"/Users/a/.profile", ""},       {"/Users/a.b/file", ""},        {"/Users/a/dir/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(getFileExtension(c.path), c.extension) << c.path;
}

TEST(MetaDataTextTest, TrimAndDeveloperNames) {
    EXPECT_EQ(trim(" \t\r\nA b\n "), "A b");
    EXPECT_EQ(trim(" \t\r\n"), "");
    const struct {
        std::string name;
        std::string developer;
    } cases[] = {
        {"Developer ID Application: Foo Corp (ABCDE12345)", "Foo Corp"},
        {"Developer ID Application: Foo Corp", "Developer ID Application: Foo Corp"},
        {"Foo (X): Bar", "Foo (X): Bar"},
        {"A: (B)", "A: (B)"},  // " (" overlaps ": ": no name between them
        {"A:  (B)", ""},
        {": ", ": "},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extractDeveloperName(c.name), c.developer) << c.name;
}

TEST(MetaDataTextTest, DatesAreLocalTimeWithDaylightSavingOff) {
    std::tm noon{};
    noon.tm_year = 2024 - 1900;
    noon.tm_mon = 2;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    noon.tm_isdst = 0;
    EXPECT_EQ(parseDate("2024:03:01 12:00:00"), static_cast<std::int64_t>(std::mktime(&noon)));
}

TEST(MetaDataTextTest, ToolValuesAreCutAtTheFirstCommaAndCountsAreLeadingNumbers) {
    const std::string object =
        "{\"Title\": \"Budget, final\", \"Keywords\": [\"alpha\", \"beta\"], \"Empty\": \"\", \"Last\": \"  x \t\"\n}";
    EXPECT_EQ(readExiftoolValue(object, "\"Title\""), "Budget");
    EXPECT_EQ(readExiftoolValue(object, "\"Keywords\""), "[alpha");
    EXPECT_EQ(readExiftoolValue(object, "\"Empty\""), "");
    // The last value ends at the object's closing brace.
    EXPECT_EQ(readExiftoolValue(object, "\"Last\""), "x");
    EXPECT_EQ(readExiftoolValue("{\"A\": \"}x}\"}", "\"A\""), "}x}");
    EXPECT_EQ(readExiftoolValue(object, "\"Missing\""), "");

    const struct {
        const char* value;
        std::uint32_t count;
    } counts[] = {
        {"25 kB", 25}, {"3", 3}, {"+7", 7}, {"four", 0}, {"", 0}, {"-5", 0},
        {"4294967295", 4294967295u}, {"4294967296", 0}, {"99999999999999999999999", 0},
    };
    for (const auto& c : counts) EXPECT_EQ(readExiftoolCount(c.value), c.count) << c.value;
}

}  // namespace
