#include <gtest/gtest.h>

#include <atomic>

#include "LogLines.h"
#include "log.h"
#include "selfProtection/SipStatus.h"

namespace {

std::atomic<int> sCalls{0};
csr_config_t sWord = 0;

int answerWord(csr_config_t* config) {
    ++sCalls;
    *config = sWord;
    return 0;
}

int fail(csr_config_t*) {
    ++sCalls;
    return 1;
}

TEST(SipStatus, AnswersFromTheActiveConfiguration) {
    const struct {
        const char* name;
        platform::CsrGetActiveConfig query;
        csr_config_t word;
        bool disabled;
        const char* line;
    } cases[] = {
        {"absent", nullptr, 0, false, "csr_get_active_config unavailable; assuming SIP enabled"},
        {"failing call", fail, 0, false, "csr_get_active_config unavailable; assuming SIP enabled"},
        {"all on", answerWord, 0x0, false, "SIP active config = 0x0 -> enabled"},
        {"relaxed", answerWord, 0x7f, true, "SIP active config = 0x7f -> DISABLED (FDA not required)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
        sWord = c.word;
        SipStatus status(c.query);
        EXPECT_EQ(status.isDisabled(), c.disabled);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

TEST(SipStatus, TheFirstAnswerIsKept) {
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    sCalls = 0;
    sWord = 0x7f;
    SipStatus status(answerWord);
    EXPECT_TRUE(status.isDisabled());
    sWord = 0;
    EXPECT_TRUE(status.isDisabled());
    EXPECT_EQ(sCalls.load(), 1);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(SipStatus, ThisBuildHasNoConfigurationCall) {
    EXPECT_EQ(platform::csrGetActiveConfig(), nullptr);
    EXPECT_FALSE(isSipDisabled());
}

}  // namespace
