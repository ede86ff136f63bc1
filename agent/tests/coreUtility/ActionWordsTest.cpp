/*
 * Runs the two action parsers over the same words and then makes case mapping throw, to compare
 * how they fail. Both have to agree on each word in the table. On an exception both fall back to
 * ACTION_NONE, but one writes a log line and the other stays silent. The failure tests replace the
 * process-wide logger and locale, so the fixture saves both and puts them back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "coreUtility/ActionWords.h"
#include "coreUtility/BaseUtility.h"
#include "log.h"

namespace {

struct ActionCase {
    std::string word;
    ACTION_TO_APPLY action;
};

// Words and digits are compared as whole texts: blanks are not trimmed, 01 is not read as 1, and a
// prefix such as bloc does not match. Whatever is unknown gives ACTION_NONE.
const ActionCase kActionCases[] = {
    {"block", ACTION_BLOCK},      {"BLOCK", ACTION_BLOCK},        {"Block", ACTION_BLOCK},
    {"1", ACTION_BLOCK},          {"allow", ACTION_ALLOW},        {"ALLOW", ACTION_ALLOW},
    {"2", ACTION_ALLOW},          {"readonly", ACTION_READ_ONLY}, {"ReadOnly", ACTION_READ_ONLY},
    {"3", ACTION_READ_ONLY},      {" block", ACTION_NONE},        {"block ", ACTION_NONE},
    {"01", ACTION_NONE},          {"deny", ACTION_NONE},          {"", ACTION_NONE},
    {"0", ACTION_NONE},           {"4", ACTION_NONE},             {"read only", ACTION_NONE},
    {"\"block\"", ACTION_NONE},   {"blocked", ACTION_NONE},       {"bloc", ACTION_NONE},
};

TEST(ActionWordsTest, BothParsersMapTheWholeWordWithoutRegardToCase) {
    for (const auto& c : kActionCases) {
        EXPECT_EQ(coreUtility::parseActionStr(c.word), c.action) << '"' << c.word << '"';
        EXPECT_EQ(BaseUtility::parseActionStr(c.word), c.action) << '"' << c.word << '"';
    }
}

// A global locale whose case mapping fails, to reach the parsers' exception paths.
struct FailingCaseMapping : std::ctype<char> {
    // Both directions throw, for one character and for a range, so the test does not depend on
    // which of them a parser uses.
    char do_toupper(char) const override { throw std::runtime_error("case mapping failed"); }
    const char* do_toupper(char*, const char*) const override { throw std::runtime_error("case mapping failed"); }
    char do_tolower(char) const override { throw std::runtime_error("case mapping failed"); }
    const char* do_tolower(char*, const char*) const override { throw std::runtime_error("case mapping failed"); }
};

class ActionWordsFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousLogger_ = LOGGER;
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged_);
        // Bare messages without time or level, so the text can be compared whole.
        sink->set_pattern("%v");
        LOGGER = std::make_shared<spdlog::logger>("action-words-test", sink);
        // The locale owns the facet and deletes it. The stream was built earlier and keeps the
        // locale it had then, so logging still works.
        previousLocale_ = std::locale::global(std::locale(std::locale::classic(), new FailingCaseMapping));
    }
    void TearDown() override {
        std::locale::global(previousLocale_);
        LOGGER = previousLogger_;
    }

    std::ostringstream logged_;
    std::shared_ptr<spdlog::logger> previousLogger_;
    std::locale previousLocale_;
};

TEST_F(ActionWordsFailureTest, CoreParserLogsTheExceptionAndGivesNone) {
    EXPECT_EQ(coreUtility::parseActionStr("block"), ACTION_NONE);
    // The source line number is left open, and matching the full text shows that exactly one line
    // was written.
    EXPECT_THAT(logged_.str(),
                ::testing::MatchesRegex("Exception in Func \\[parseActionStr:[0-9]+\\]: case mapping failed\n"));
}

TEST_F(ActionWordsFailureTest, BaseParserGivesNoneWithoutALogLine) {
    EXPECT_EQ(BaseUtility::parseActionStr("block"), ACTION_NONE);
    EXPECT_EQ(logged_.str(), "");
}

}  // namespace
