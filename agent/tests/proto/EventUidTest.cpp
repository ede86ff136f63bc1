// Ids of spooled events: their text, the counter's steps, and distinct counters across threads.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/FakeClock.h"
#include "proto/EventUid.h"

namespace {

using namespace std::chrono_literals;

// Pins only the wall time; the steady time stays at its epoch. The wall time is what appears in
// the id, as nanoseconds in hex: 1us is 1000 ns, hence the "3e8" expected below.
platform::FakeClock clockAt(std::chrono::microseconds sinceEpoch) {
    return platform::FakeClock(platform::Clock::SteadyTime{}, platform::Clock::WallTime{sinceEpoch});
}

// Cuts at the last dash, so "evt-3e8-1a" gives "1a" whatever the length of the time part.
std::string counterPart(const std::string& id) { return id.substr(id.rfind('-') + 1); }

TEST(EventUid, TextAndCounterSteps) {
    platform::FakeClock clock = clockAt(1us);
    Edr::EventUidGenerator generator(clock);
    std::vector<std::string> ids;
    for (int i = 0; i < 27; ++i) ids.push_back(generator.next());

    EXPECT_EQ(ids[0], "evt-3e8-0");
    EXPECT_EQ(ids[1], "evt-3e8-1");
    EXPECT_EQ(counterPart(ids[9]), "9");
    EXPECT_EQ(counterPart(ids[10]), "a");
    EXPECT_EQ(counterPart(ids[15]), "f");
    EXPECT_EQ(counterPart(ids[16]), "10");
    EXPECT_EQ(ids[26], "evt-3e8-1a");
}

TEST(EventUid, PresentDayTimeHasSixteenDigitsWithoutLeadingZeros) {
    platform::FakeClock clock = clockAt(1700000000123456us);
    Edr::EventUidGenerator generator(clock);
    // 1700000000123456000 ns.
    EXPECT_EQ(generator.next(), "evt-17979cfe3d85ca00-0");

    platform::FakeClock epoch = clockAt(0us);
    EXPECT_EQ(Edr::EventUidGenerator(epoch).next(), "evt-0-0");
}

TEST(EventUid, ProcessWideGeneratorUsesTheSystemClock) {
    const std::string id = Edr::generateEventUid();
    ASSERT_EQ(id.rfind("evt-", 0), 0u) << id;
    const std::string time = id.substr(4, id.rfind('-') - 4);
    // Sixteen hex digits hold nanosecond counts from 2^60, reached in 2006, up to 2^64 - 1, so a
    // host with a clock set far back would fail here.
    EXPECT_EQ(time.size(), 16u) << id;
    EXPECT_NE(time.front(), '0') << id;
    EXPECT_EQ(time.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_NE(Edr::generateEventUid(), id);
}

TEST(EventUid, ThreadsGetDistinctCounters) {
    platform::FakeClock clock = clockAt(1us);
    Edr::EventUidGenerator generator(clock);
    constexpr int kThreads = 8;
    constexpr int kCalls = 10000;
    // Sized before the threads start and not resized later, so the reference each thread holds to
    // its own element stays valid and no lock is needed.
    std::vector<std::vector<std::string>> counters(kThreads);
    {
        // The jthreads join when this scope closes; without the inner scope the counters would be
        // read while still being written.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&generator, &mine = counters[t]] {
                mine.reserve(kCalls);
                for (int i = 0; i < kCalls; ++i) mine.push_back(counterPart(generator.next()));
            });
        }
    }
    std::set<std::string> distinct;
    for (const auto& mine : counters) distinct.insert(mine.begin(), mine.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kCalls));
    // Counting from 0, the 80001st id carries 80000, which is 13880 in hex, so no step was lost or
    // skipped.
    EXPECT_EQ(generator.next(), "evt-3e8-13880");  // 80000 calls made before
}

}  // namespace
