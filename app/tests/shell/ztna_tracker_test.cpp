// The shell's secure-access tracker, its traffic meter and the byte texts.
#include <gtest/gtest.h>

#include <cmath>

#include "app/shell/model/ztna.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"

using namespace std::chrono_literals;

namespace {

// Milliseconds after one fixed instant, so at(1000) is exactly one second after at(0) on each run.
QDateTime at(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(1700000000000 + ms, Qt::UTC); }

TEST(ByteFormat, Texts) {
    // Rounding can change the unit: 1048064 is 1023.5 KB, which becomes "1 MB" and not "1024 KB".
    // From 10 up the decimal goes, and 9.96 KB already rounds to "10 KB" while 9.94 KB stays "9.9
    // KB". Negative counts read as zero, and TB is the last unit, so 5000 TB is not scaled
    // further.
    const std::pair<double, const char*> table[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {10240, "10 KB"},
        {1048064, "1 MB"},
        {9.96 * 1024, "10 KB"},
        {9.94 * 1024, "9.9 KB"},
        {1048576.0 * 1.25, "1.3 MB"},
        {5 * std::pow(1024.0, 4), "5 TB"},
        {5000 * std::pow(1024.0, 4), "5000 TB"},
    };
    for (const auto& [count, text] : table) EXPECT_EQ(ByteFormat::bytes(count), text) << count;
    EXPECT_EQ(ByteFormat::rate(1536), "1.5 KB/s");
}

TEST(ZtnaTrafficMeter, RatesFromSuccessiveSamples) {
    struct Sample {
        qint64 ms;
        long long download, upload;
        // Without a value there is no rate to give, which is different from a rate of 0.
        std::optional<double> downloadRate, uploadRate;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
    };
    // A rate is the growth since the base sample per second: 1000 to 3000 bytes in one second
    // gives 2000. In the burst case the sample at 1100 ms comes too soon, so the base stays 3000
    // at 1000 ms and the one at 2000 ms gives 5000 - 3000 = 2000. A drop to 100 makes 100 the new
    // base, hence 500 a second later.
    const Case cases[] = {
        {"first sample has no rates", {{0, 1000, 10, std::nullopt, std::nullopt}}},
        {"one second apart", {{0, 1000, 10, std::nullopt, std::nullopt}, {1000, 3000, 510, 2000, 500}}},
        {"a burst keeps the rate and the base",
         {{0, 1000, 0, std::nullopt, std::nullopt}, {1000, 3000, 0, 2000, 0}, {1100, 9000, 0, 2000, 0}, {2000, 5000, 0, 2000, 0}}},
        {"counters that drop restart",
         {{0, 1000, 0, std::nullopt, std::nullopt}, {1000, 3000, 0, 2000, 0}, {2000, 100, 0, std::nullopt, std::nullopt},
          {3000, 600, 0, 500, 0}}},
        {"the clock going back gives no rates", {{1000, 1000, 0, std::nullopt, std::nullopt}, {0, 2000, 0, std::nullopt, std::nullopt}}},
        {"negative counters count as 0", {{0, -7, -1, std::nullopt, std::nullopt}, {1000, 100, 0, 100, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZtnaTrafficMeter meter;
        for (const Sample& s : c.samples) {
            const ZtnaTraffic traffic = meter.add(at(s.ms), s.download, s.upload);
            // Mirrors the meter's clamping: -7 is stored as 0, so the next sample of 100 gives a
            // rate of 100 and not 107.
            EXPECT_EQ(traffic.downloadBytes, static_cast<std::uint64_t>(std::max(0LL, s.download))) << s.ms;
            EXPECT_EQ(traffic.downloadRate, s.downloadRate) << s.ms;
            EXPECT_EQ(traffic.uploadRate, s.uploadRate) << s.ms;
            EXPECT_EQ(meter.traffic(), traffic);
        }
    }
}

TEST(ZtnaTrafficMeter, ResetForgetsTheSample) {
    ZtnaTrafficMeter meter;
    meter.add(at(0), 1000, 0);
    meter.add(at(1000), 2000, 0);
    meter.reset();
    EXPECT_EQ(meter.traffic(), ZtnaTraffic::zero());
    // With the old base of 2000 this sample would give a rate of 3000; after the reset it counts
    // as a first sample.
    EXPECT_EQ(meter.add(at(2000), 5000, 0).downloadRate, std::nullopt);
}

class ZtnaTrackerTest : public ::testing::Test {
protected:
    ZtnaTrackerTest() {
        tracker.addListener([this] { ++notified; });
    }
    // Declared before the tracker, so it exists first and is destroyed last; the tracker's rates
    // follow this clock.
    ManualTickSource clock;
    ZtnaTracker tracker;
    int notified = 0;
};

TEST_F(ZtnaTrackerTest, ConnectedTwiceChangesNothingTheSecondTime) {
    tracker.onStatus(" Connected ");
    EXPECT_EQ(tracker.lastStatus(), "Connected");
    const auto since = tracker.connectedAt();
    ASSERT_TRUE(since);
    EXPECT_EQ(since->timeSpec(), Qt::UTC);
    // Time moves on before the repeat, so a tracker that took a new start time would no longer
    // equal since.
    clock.advance(5s);
    tracker.onStatus("Connected");
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(tracker.connectedAt(), since);
}

TEST_F(ZtnaTrackerTest, GoingDownRecordsTheTimeAndClearsTheTraffic) {
    tracker.onStatus("Connected");
    // Counters arrive as texts and are parsed by the tracker.
    tracker.onStats({{"download", "1000"}, {"upload", "10"}});
    clock.advance(1s);
    tracker.onStats({{"download", "3000"}, {"upload", "20"}});
    EXPECT_EQ(tracker.meter().traffic().downloadRate, 2000);
    clock.advance(1s);
    tracker.onStatus("Disconnected");
    EXPECT_FALSE(tracker.connectedAt());
    ASSERT_TRUE(tracker.disconnectedAt());
    EXPECT_EQ(tracker.meter().traffic(), ZtnaTraffic::zero());
    // One for connecting, one for each of the two counter updates and one for going down.
    EXPECT_EQ(notified, 4);
}

TEST_F(ZtnaTrackerTest, CountersNotifyOnlyWhenTheTrafficChanges) {
    // An unreadable or absent counter counts as 0, which equals the starting traffic, so there is
    // nothing to announce.
    tracker.onStats({{"download", "not a number"}});
    EXPECT_EQ(notified, 0) << "zero counters, as before";
    tracker.onStats({{"download", "10"}, {"upload", "0"}});
    EXPECT_EQ(notified, 1);
    tracker.onStats({{"download", "10"}, {"upload", "0"}});
    EXPECT_EQ(notified, 1) << "the same counters within the minimum interval";
}

TEST_F(ZtnaTrackerTest, TheStateIsOffWithoutTheOrganisationsWord) {
    tracker.onStatus("Connected");
    // Being connected is not enough: no word or "0" gives off, while "1" with spaces around it
    // turns the feature on.
    EXPECT_EQ(tracker.state(std::nullopt, QString("Ann"), QString("10.8.0.7"), false).phase, ZtnaPhase::off);
    EXPECT_EQ(tracker.state(QString("0"), std::nullopt, std::nullopt, false).phase, ZtnaPhase::off);
    // User and address are trimmed as well, and an address of spaces alone becomes no address.
    const ZtnaState on = tracker.state(QString(" 1 "), QString(" Ann "), QString(" "), false);
    EXPECT_EQ(on.phase, ZtnaPhase::connected);
    EXPECT_EQ(on.user, "Ann");
    EXPECT_EQ(on.address, std::nullopt);
}

}  // namespace
