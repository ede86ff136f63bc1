/*
 * Fixes the behaviour of the BaseUtility helpers: dates, the clock, text search and replacement,
 * JSON files, length conditions and shell commands. Most tests walk a table of inputs and print
 * the failing row. Outputs are often preset to a marker, which shows whether a call replaces them
 * or leaves them alone on failure. Time checks go through local time and bracketed clock readings,
 * so they depend on neither the zone nor the speed of the machine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <locale>
#include <string>

#include "TempRoot.h"
#include "coreUtility/BaseUtility.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

// ---- dates ---------------------------------------------------------------------------------

TEST(BaseUtilityDateTest, AcceptedDatesGiveLocalMidnightOfThatDay) {
    // The day is checked against 1 to 31 and not against the month, so 2024-4-31 passes and rolls
    // into 1 May. The year 1200 is accepted here, while 1199 is refused in the next test.
    const struct {
        std::string text;
        int year, month, day;  // the calendar day the result falls on
    } cases[] = {
        {"2024-2-29", 2024, 2, 29},
        {"2024-01-15", 2024, 1, 15},
        {"1200-01-01", 1200, 1, 1},
        {"2024-12-31", 2024, 12, 31},
        {"2024-01-15T10:30:00Z", 2024, 1, 15},  // anything after the day is ignored
        {"2024-4-31", 2024, 5, 1},              // a day the month lacks rolls over
        {"2023-2-29", 2023, 3, 1},
    };
    for (const auto& c : cases) {
        std::time_t time = 0;
        ASSERT_TRUE(BaseUtility::dateToStdTimeT(c.text, &time)) << c.text;
        // Converting back in the same zone makes the comparison hold wherever the test runs.
        std::tm local{};
        ASSERT_NE(localtime_r(&time, &local), nullptr) << c.text;
        // tm counts years from 1900 and months from 0, so February 2024 is stored as 124 and 1.
        EXPECT_EQ(local.tm_year + 1900, c.year) << c.text;
        EXPECT_EQ(local.tm_mon + 1, c.month) << c.text;
        EXPECT_EQ(local.tm_mday, c.day) << c.text;
        // Standard time: midnight, or 01:00 on a day that daylight saving shifts.
        EXPECT_EQ(local.tm_hour, local.tm_isdst > 0 ? 1 : 0) << c.text;
        EXPECT_EQ(local.tm_min, 0) << c.text;
    }
}

TEST(BaseUtilityDateTest, MalformedDatesAreRejectedAndWriteNothing) {
    const std::string cases[] = {
        "2024-13-01", "2024-00-10", "1199-01-01", "2024-01", "2024-01-00", "2024-01-32",
        "",           "abc",        "2024/01/15", "2024",    "4294967295-01-01",
    };
    for (const auto& text : cases) {
        // A marker value, to show that a refused date leaves the caller's variable untouched.
        std::time_t time = 12345;
        EXPECT_FALSE(BaseUtility::dateToStdTimeT(text, &time)) << text;
        EXPECT_EQ(time, 12345) << text;
    }
    // The date is good, so the refusal comes from the null output pointer.
    EXPECT_FALSE(BaseUtility::dateToStdTimeT("2024-01-15", nullptr));
}

// ---- clock ---------------------------------------------------------------------------------

TEST(BaseUtilityClockTest, CurrentTimeIsTheMonotonicClockInMilliseconds) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto before = duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::uint64_t first = BaseUtility::getCurrentTime();
    const std::uint64_t second = BaseUtility::getCurrentTime();
    const auto after = duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // The two readings around the calls bracket the results. Equality is allowed because all four
    // can fall within the same millisecond.
    EXPECT_GE(first, static_cast<std::uint64_t>(before));
    EXPECT_LE(first, second);
    EXPECT_LE(second, static_cast<std::uint64_t>(after));
}

// ---- case-insensitive search ---------------------------------------------------------------

// A case mapping under which '-' and '_' have the same upper-case form, to see the given locale
// being used rather than the global one.
struct DashIsUnderscore : std::ctype<char> {
    // Just the upper-case mapping of a single character is changed, so the search has to compare
    // through that call for the test to pass.
    char do_toupper(char c) const override { return c == '-' ? '_' : std::ctype<char>::do_toupper(c); }
};

TEST(BaseUtilitySearchTest, FindsTheFirstCaseInsensitiveOccurrence) {
    const std::locale classic = std::locale::classic();
    // Positions count from 0, and -1 means not found. An empty pattern is found at 0, except in an
    // empty text. In aaab the attempt at 0 fails on its third character, and the search has to
    // start again at 1 to find AAB.
    const struct {
        std::string text;
        std::string pattern;
        int position;
    } cases[] = {
        {"Hello World", "WORLD", 6},
        {"Hello World", "hello", 0},
        {"abc", "", 0},
        {"", "", -1},
        {"", "a", -1},
        {"Hello World", "xyz", -1},
        {"aaab", "AAB", 1},
        {"abab", "AB", 0},
        {"short", "short and longer", -1},
        {"/Applications/Foo.app", "foo.APP", 14},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseUtility::findSubstrCaseInsensitive(c.text, c.pattern, classic), c.position)
            << '"' << c.text << "\" / \"" << c.pattern << '"';
    }
}

TEST(BaseUtilitySearchTest, ComparesUnderTheGivenLocale) {
    const std::locale dashIsUnderscore(std::locale::classic(), new DashIsUnderscore);
    // The same texts under the classic locale are the control: without the special mapping the
    // dash and the underscore differ.
    EXPECT_EQ(BaseUtility::findSubstrCaseInsensitive("usb-flash", "USB_FLASH", std::locale::classic()), -1);
    EXPECT_EQ(BaseUtility::findSubstrCaseInsensitive("usb-flash", "USB_FLASH", dashIsUnderscore), 0);
}

// ---- helpers the agent does not call -------------------------------------------------------

TEST(BaseUtilityJsonFileTest, ReadsAFileAndKeepsTheValueOnFailure) {
    zeph::testing::TempRoot root;
    const std::string good = root.writeFile("/good.json", R"({"a": [1, 2]})");
    const std::string bad = root.writeFile("/bad.json", R"({"a": )");
    const std::string missing = root.at("/missing.json");

    // A plain string as the old value makes any partial overwrite by a failed read visible.
    nlohmann::json json = "before";
    std::string error;
    ASSERT_TRUE(BaseUtility::getJsonFromFile(good, json, error)) << error;
    EXPECT_EQ(json, nlohmann::json::parse(R"({"a": [1, 2]})"));

    json = "before";
    EXPECT_FALSE(BaseUtility::getJsonFromFile(missing, json, error));
    EXPECT_EQ(error, "Couldn't open the file [" + missing + "] for reading! ERROR: [No such file or directory]");
    EXPECT_EQ(json, "before");

    EXPECT_FALSE(BaseUtility::getJsonFromFile(bad, json, error));
    // The number after the colon is left open, so the start and the inner exception text are
    // matched separately.
    EXPECT_THAT(error, ::testing::StartsWith("Exception in Func [getJsonFromFile:"));
    EXPECT_THAT(error, ::testing::HasSubstr("]: [json.exception.parse_error"));
    EXPECT_EQ(json, "before");
}

TEST(BaseUtilityLengthTest, ComparesALengthWithARangeOrAnOperator) {
    // Ranges include both ends, and a bare number means equality. A reversed range such as 7-3
    // holds for nothing, and != or a single = is not an operator here, so it gives false.
    // Characters between digits are dropped: 1x2 is read as 12, which is why 13 satisfies >1x2.
    const struct {
        std::uint64_t length;
        std::string condition;
        bool holds;
    } cases[] = {
        {5, "3-7", true},   {3, "3-7", true},  {7, "3-7", true},   {8, "3-7", false},  {2, "3-7", false},
        {5, "<6", true},    {6, "<6", false},  {6, ">5", true},    {5, ">5", false},   {5, "==5", true},
        {5, "5", true},     {6, "5", false},   {5, "<=5", true},   {6, "<=5", false},  {5, ">=5", true},
        {4, ">=5", false},  {5, "!=4", false}, {5, "=5", false},   {0, "", false},     {5, "abc", false},
        {5, "a-b", false},  {5, "3-", false},  {12, "1x2", true},  {13, ">1x2", true}, {5, "7-3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseUtility::compareLength(c.length, c.condition), c.holds) << c.length << " " << c.condition;
    }
}

TEST(BaseUtilityLengthTest, SplitsOperatorAndNumber) {
    // The operator is the text before the first digit, blanks included, and the remaining digits
    // are joined: "< 1 0" gives "< " and 10. A text without digits fails but still returns itself
    // as the operator, and a number too large for 64 bits fails as well.
    const struct {
        std::string condition;
        bool ok;
        std::string op;
        std::uint64_t number;
    } cases[] = {
        {">=10", true, ">=", 10},
        {"5", true, "", 5},
        {"< 1 0", true, "< ", 10},
        {"abc", false, "abc", 0},
        {"", false, "", 0},
        {"99999999999999999999999", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string op = "stale";
        std::uint64_t number = 0;
        EXPECT_EQ(BaseUtility::extractOperatorAndNum(c.condition, op, number), c.ok) << c.condition;
        EXPECT_EQ(op, c.op) << c.condition;
        // After a failure the number is not compared, so callers should not rely on it.
        if (c.ok) {
            EXPECT_EQ(number, c.number) << c.condition;
        }
    }
}

TEST(BaseUtilityTextTest, RegexPatternsAreTextsWithRegexSyntax) {
    for (const char c : std::string("$()*+?[\\]^{|}")) {
        EXPECT_TRUE(BaseUtility::isRegexPattern(std::string("name") + c)) << c;
    }
    // A dot does not make a text a pattern, although it has a meaning in regular expressions;
    // otherwise plain file names would count as patterns.
    for (const std::string plain : {"", "plain", "file.txt", "a-b_c d/e"}) {
        EXPECT_FALSE(BaseUtility::isRegexPattern(plain)) << plain;
    }
}

TEST(BaseUtilityTextTest, ReplacesEveryOccurrenceResumingAfterTheReplacement) {
    // The search resumes behind the inserted text. With a replaced by aa, resuming at the
    // insertion would find a new match for ever; instead aaa ends as six letters. An empty search
    // text changes nothing, since it would match at every position.
    const struct {
        std::string subject, search, replace, result;
    } cases[] = {
        {"a.b.c", ".", "::", "a::b::c"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"abab", "ab", "", ""},
        {"xyz", "q", "r", "xyz"},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) {
        std::string subject = c.subject;
        BaseUtility::ReplaceStringInPlace(subject, c.search, c.replace);
        EXPECT_EQ(subject, c.result) << c.subject << " / " << c.search << " / " << c.replace;
    }
}

TEST(BaseUtilityTextTest, TimeIsWrittenAsLocalDateAndClock) {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    // A negative value lets mktime decide whether daylight saving applies, so the clock time
    // survives the round trip in any zone.
    local.tm_isdst = -1;
    EXPECT_EQ(BaseUtility::timetToString(std::mktime(&local)), "2024-03-05 07:08:09");
}

TEST(BaseUtilityTextTest, PlaceholdersGiveTheFixedText) {
    EXPECT_EQ(BaseUtility::getUserName(), "USERNAME");
    EXPECT_EQ(BaseUtility::getLogFilePath(), "USERNAME");
}

TEST(BaseUtilityExecTest, CollectsStandardOutputWhateverTheExitStatus) {
    std::string output = "stale";
    std::string error;
    // The command exits with 3 and the call still succeeds, so true means that the shell ran, not
    // that the command did its work. The old output is replaced and not extended.
    ASSERT_TRUE(BaseUtility::exec("printf 'line\\n'; exit 3", output, error)) << error;
    EXPECT_EQ(output, "line\n");
}

TEST(BaseUtilityExecTest, AShellThatCannotStartIsAnError) {
    platform::RecordingCommandExecutor fake;
    // The fake reports that nothing started, which a real shell would hardly do on demand.
    fake.queueResult({.started = false, .exitCode = 0, .output = {}, .waitStatus = {}});
    // Declared after the fake, so it is destroyed first and the installed executor does not
    // outlive its object.
    platform::ScopedCommandExecutor installed(fake);
    std::string output = "kept";
    std::string error;
    EXPECT_FALSE(BaseUtility::exec("pmset -g", output, error));
    EXPECT_THAT(error, ::testing::MatchesRegex("ERROR: couldn't open _popen! Command: \\[pmset -g\\], ERROR: \\[.*\\]"));
    EXPECT_EQ(output, "kept");
    // The command reaches the executor unchanged and once, so a failed start is not retried.
    EXPECT_EQ(fake.commandLines(), std::vector<std::string>{"pmset -g"});
}

}  // namespace
