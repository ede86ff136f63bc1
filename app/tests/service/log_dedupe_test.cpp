#include "app/service/log_dedupe.h"

#include <gtest/gtest.h>

#include "app/tests/fakes/manual_tick_source.h"

namespace {

using namespace std::chrono_literals;

TEST(LogDeDupe, DigitRunsOfFourOrMoreMakeOneKey) {
    ManualTickSource clock;
    LogDeDupe dedupe([] { return std::chrono::milliseconds(1min); });
    EXPECT_TRUE(dedupe.first("connect to port 44321 failed"));
    EXPECT_FALSE(dedupe.first("connect to port 50000 failed"));
    EXPECT_TRUE(dedupe.first("connect to port 443 failed"));  // three digits: a key of its own
    EXPECT_FALSE(dedupe.first("connect to port 443 failed"));
}

TEST(LogDeDupe, TheWindowIsReadAtEveryCallAndNotRenewedByRepeats) {
    ManualTickSource clock;
    auto window = std::chrono::milliseconds(10min);
    LogDeDupe dedupe([&window] { return window; });
    EXPECT_TRUE(dedupe.first("a"));
    clock.advance(6min);
    EXPECT_FALSE(dedupe.first("a"));
    clock.advance(4min);
    EXPECT_FALSE(dedupe.first("a"));  // exactly the window: still a repeat
    clock.advance(1ms);
    EXPECT_TRUE(dedupe.first("a"));  // the repeat at 6 minutes did not renew it

    window = 1min;
    clock.advance(2min);
    EXPECT_TRUE(dedupe.first("a"));
}

TEST(LogDeDupe, KeepsAtMost500KeysForgettingTheOldest) {
    ManualTickSource clock;
    LogDeDupe dedupe([] { return std::chrono::milliseconds(1h); });
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(dedupe.first(QString("key %1 x").arg(QChar('A' + i % 26)) + QString::number(i)));
    EXPECT_FALSE(dedupe.first("key A x0"));  // re-accepting moves nothing: "key A x0" is still oldest
    EXPECT_TRUE(dedupe.first("one more"));    // 501st: the oldest goes
    EXPECT_TRUE(dedupe.first("key A x0"));
    EXPECT_FALSE(dedupe.first("one more"));
}

}  // namespace
