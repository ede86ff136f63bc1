/*
 * Checks the registry that maps names to text formatters. Names are trimmed and lower-cased both
 * when registering and when looking up, and apply() passes value and argument to the formatter and
 * reports through a flag whether the name was known. Bad arguments, unknown names and throwing
 * formatters all fall back to a usable text. Each test builds its own registry, so a replaced
 * formatter does not reach another test.
 */
#include "notification/FormatterRegistry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace notification {
namespace {

// Applies a formatter that has to exist; a misspelt name fails here instead of passing as an
// unchanged value.
std::string applied(const FormatterRegistry& registry, const std::string& name, const std::string& argument,
                    const std::string& value) {
    bool found = false;
    std::string out = registry.apply(name, argument, value, &found);
    EXPECT_TRUE(found) << name;
    return out;
}

TEST(FormatterRegistry, HoldsTheSixteenBuiltInsUnderLowerCaseNames) {
    const FormatterRegistry registry;
    // names() is compared in order, so this list has to stay sorted when a built-in is added.
    const std::vector<std::string> expected = {"default", "device",   "dirname", "exename",  "exestem", "fileext",
                                               "filename", "filesize", "filestem", "lower",   "path",    "sanitize",
                                               "trim",    "truncate", "truncatemiddle", "upper"};
    EXPECT_EQ(registry.names(), expected);
    EXPECT_TRUE(registry.has("  FileName "));
    EXPECT_FALSE(registry.has("nosuch"));
}

TEST(FormatterRegistry, BuiltInsApplyTheirFunction) {
    const FormatterRegistry registry;
    struct Case {
        const char* name;
        const char* argument;
        const char* value;
        const char* expected;
    };
    // The less obvious rules: fileStem drops only the last extension, path turns separators into
    // backslashes, merges doubled ones and drops a trailing one, exeName cuts the command line
    // arguments, and default uses its argument only for an empty value.
    const Case cases[] = {
        {"fileName", "", "/Users/ana/Report.pdf", "Report.pdf"},
        {"FILESTEM", "", "/a/archive.tar.gz", "archive.tar"},
        {"fileExt", "", "Photo.JPG", "jpg"},
        {"dirName", "", "/etc/hosts", "\\etc"},
        {"exeName", "", "/usr/bin/python3 -m venv", "python3"},
        {"exeStem", "", "D:\\x\\SETUP.EXE", "SETUP"},
        {"path", "", "/a//b/", "\\a\\b"},
        {"device", "", "SanDisk Cruzer USB Device", "SanDisk Cruzer"},
        {"upper", "", "abc", "ABC"},
        {"lower", "", "ABC", "abc"},
        {"trim", "", "  x  ", "x"},
        {"sanitize", "", "a&b", "a&amp;b"},
        {"default", "n/a", "", "n/a"},
        {"default", "n/a", "x", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(applied(registry, c.name, c.argument, c.value), c.expected) << c.name;
}

TEST(FormatterRegistry, TruncateArgumentsReadLikeStrtolWithFortyEightAsFallback) {
    const FormatterRegistry registry;
    const std::string sixty(60, 'x');
    // The value has 60 characters, more than the fallback of 48, so the resulting length tells the
    // outcomes apart: 60 is uncut, 48 is the fallback, and anything else is the parsed number. As
    // with strtol, 20x reads as 20.
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 48},   {"abc", 48},         {"20x", 20}, {" 8", 8},  {"+12", 12},
        {"-2", 60},  // no cut for a maximum below 1
        {"2147483648", 48},  // beyond a 32-bit int
        {"99999999999999999999999", 48},
        {"0", 60},
    };
    for (const auto& [argument, length] : cases) {
        EXPECT_EQ(applied(registry, "truncate", argument, sixty).size(), length) << "'" << argument << "'";
        EXPECT_EQ(applied(registry, "truncateMiddle", argument, sixty).size(), length) << "'" << argument << "'";
    }
    // The dots count towards the maximum: 5 leaves 2 characters before them. For truncateMiddle,
    // 10 - 3 leaves 7, split into 4 in front and 3 behind.
    EXPECT_EQ(applied(registry, "truncate", "5", "abcdefghij"), "ab...");
    EXPECT_EQ(applied(registry, "truncateMiddle", "10", "abcdefghijklmnop"), "abcd...nop");
}

TEST(FormatterRegistry, FileSizeReadsTheValueLikeStrtoull) {
    const FormatterRegistry registry;
    // Units step by 1024, so 1536 is 1.5 KB and 1023 stays in bytes. Parsing stops at the first
    // non-digit, and overflow gives 0 where strtoull itself returns its maximum.
    const std::pair<const char*, const char*> cases[] = {
        {"", "0 B"},         {"abc", "0 B"},         {"1536", "1.5 KB"}, {" 2048 bytes", "2.0 KB"},
        {"99999999999999999999999", "0 B"},  // overflow
        {"1023", "1023 B"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(applied(registry, "fileSize", "", value), expected) << value;
}

TEST(FormatterRegistry, UnknownNamesLeaveTheValueAndSayNotFound) {
    const FormatterRegistry registry;
    // Starts as true so that the check below proves apply() wrote false.
    bool found = true;
    EXPECT_EQ(registry.apply("nosuch", "", "value", &found), "value");
    EXPECT_FALSE(found);
    EXPECT_EQ(registry.apply("upper", "", "value", nullptr), "VALUE");
}

TEST(FormatterRegistry, RegistrationReplacesByNormalisedNameAndIgnoresEmptyInput) {
    FormatterRegistry registry;
    registry.registerFormatter("  Upper ", [](const std::string& value, const std::string&) { return "<" + value + ">"; });
    EXPECT_EQ(applied(registry, "upper", "", "a"), "<a>");
    // A name that is blank after trimming and an empty Formatter are both ignored, so the count
    // stays 16 and the built-in lower still works.
    registry.registerFormatter(" \t ", [](const std::string&, const std::string&) { return std::string("blank"); });
    registry.registerFormatter("lower", Formatter());
    EXPECT_EQ(registry.names().size(), 16u);
    EXPECT_EQ(applied(registry, "lower", "", "AB"), "ab");
}

TEST(FormatterRegistry, AThrowingFormatterLeavesTheValueUnchanged) {
    FormatterRegistry registry;
    registry.registerFormatter("boom", [](const std::string&, const std::string&) -> std::string {
        throw std::runtime_error("boom");
    });
    bool found = false;
    EXPECT_EQ(registry.apply("boom", "", "kept", &found), "kept");
    // The name was known even though its formatter threw; found tells nothing about success.
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace notification
