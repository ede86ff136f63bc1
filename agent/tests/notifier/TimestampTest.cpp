// The local time text of incidents on a trusted clock driven by fake clocks.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "NotifierRig.h"
#include "notifier/LocalTimestamp.h"

namespace {

using namespace std::chrono_literals;
using notifier_time::LocalTimestamp;

// Checks the local time text of incidents, first from the formatter with fixed offsets, then from
// LocalTimestamp on a clock the test drives. The rig's clock is given a UTC time and a zone
// through anchor(), and the fake boot clock moves it on. LocalTimestamp keeps an offset for 60
// seconds, so a new zone shows only after that.
constexpr std::time_t kMar5At0138Utc = 1709602689;  // 2024-03-05T01:38:09Z, 07:08:09 in Kolkata (+05:30)

TEST(TimestampFormat, TheTextHasNoZoneAndAlwaysZeroMilliseconds) {
    EXPECT_EQ(notifier_time::formatLocalTimestamp(kMar5At0138Utc, 19800), "2024-03-05 07:08:09.000");
    EXPECT_EQ(notifier_time::formatLocalTimestamp(kMar5At0138Utc, 0), "2024-03-05 01:38:09.000");
    // Six hours before 01:38:09 is 19:38:09 on the previous day, so the date must move too.
    EXPECT_EQ(notifier_time::formatLocalTimestamp(kMar5At0138Utc, -6 * 3600), "2024-03-04 19:38:09.000");
    EXPECT_EQ(notifier_time::formatLocalTimestamp(kMar5At0138Utc, 0).size(), 23u);
}

class TimestampTest : public ::testing::Test {
protected:
    void anchor(std::time_t utc, const std::string& zone) {
        char text[32];
        std::tm parts{};
        ::gmtime_r(&utc, &parts);
        std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
        rig.clock->updateFromBackend(text, zone);
    }

    notifier_test::NotifierRig rig;
};

TEST_F(TimestampTest, TheOffsetIsKeptFor59SecondsAndRefreshedAt60) {
    anchor(kMar5At0138Utc, "Asia/Kolkata");
    LocalTimestamp stamp(*rig.clock);
    EXPECT_EQ(stamp.now(), "2024-03-05 07:08:09.000");

    // The zone changes; for 59 s the cached offset still applies.
    rig.boot.advance(59s);
    // The new anchor lies 59 s later, just as far as the boot clock moved, so only the zone
    // changes and the time doesn't jump.
    anchor(kMar5At0138Utc + 59, "America/New_York");
    EXPECT_EQ(stamp.now(), "2024-03-05 07:09:08.000");

    rig.boot.advance(1s);
    EXPECT_EQ(stamp.now(), "2024-03-04 20:39:09.000");  // New York, -05:00 in early March
}

TEST_F(TimestampTest, ConcurrentReadersAtTheRefreshEdgeAgreeOnTheText) {
    anchor(kMar5At0138Utc, "Asia/Kolkata");
    LocalTimestamp stamp(*rig.clock);
    EXPECT_EQ(stamp.now(), "2024-03-05 07:08:09.000");
    // Makes the cached offset due for a refresh just as eight threads start reading. The fake
    // clock then stands still, so all 400 readings must give the same text.
    rig.boot.advance(60s);
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                if (stamp.now() != "2024-03-05 07:09:09.000") ++wrong;
            }
        });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
