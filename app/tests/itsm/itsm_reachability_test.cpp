// Network failures count in streaks; any contact ends one.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/itsm/data/itsm_reachability.h"
#include "app/service/app_error.h"
#include "app/tests/fakes/manual_tick_source.h"

using namespace std::chrono_literals;

namespace {

// Keeps two hand-moved times, one for measuring streaks and one for the dates the tracker reports,
// and counts change notices through a listener that holds `this`.
class ItsmReachabilityTest : public ::testing::Test {
protected:
    ItsmReachabilityTest() {
        tracker.addListener([this] { ++notices; });
    }
    // Moves both times by the same span. The streak is measured on `elapsed`, while the dates of
    // the last failure and contact follow `clock`, so moving only one would make the two disagree.
    void pass(std::chrono::milliseconds span) {
        elapsed += span;
        clock.advance(span);
    }

    ManualTickSource clock;
    std::chrono::steady_clock::duration elapsed{};
    // Declared after `clock` and `elapsed`, which the lambda reads through `this`, so both exist
    // before the tracker is built and outlive it.
    ItsmReachability tracker{[this] { return elapsed; }};
    int notices = 0;
};

TEST_F(ItsmReachabilityTest, FailuresFormAStreakThatAContactEnds) {
    tracker.noteNetworkFailure();
    pass(30s);
    tracker.noteNetworkFailure();
    EXPECT_EQ(tracker.failures(), 2);
    EXPECT_EQ(tracker.failureStreak(), 30s);
    // The manual clock begins at 1700000000, so a failure after 30 s is dated 1700000030.
    EXPECT_EQ(tracker.lastFailure()->toSecsSinceEpoch(), 1700000030);
    EXPECT_FALSE(tracker.lastContact());
    EXPECT_EQ(notices, 2);

    pass(1s);
    tracker.noteContact();
    EXPECT_EQ(tracker.failures(), 0);
    EXPECT_EQ(tracker.failureStreak(), 0s);
    EXPECT_EQ(tracker.lastContact()->toSecsSinceEpoch(), 1700000031);
    // A contact clears the count and the streak but keeps the date of the last failure.
    EXPECT_EQ(tracker.lastFailure()->toSecsSinceEpoch(), 1700000030);
    EXPECT_EQ(notices, 3);

    // A contact that changes nothing tells nobody.
    tracker.noteContact();
    EXPECT_EQ(notices, 3);
}

TEST_F(ItsmReachabilityTest, AFailureLongAfterThePreviousOneStartsANewStreak) {
    tracker.noteNetworkFailure();
    // The gap limit is inclusive: 11 min after the previous failure still joins the streak (count
    // 2), while 11 min and 1 s starts a new one with count 1 and length 0.
    pass(11min);
    tracker.noteNetworkFailure();  // exactly the gap: the same streak
    EXPECT_EQ(tracker.failures(), 2);
    pass(11min + 1s);
    tracker.noteNetworkFailure();
    EXPECT_EQ(tracker.failures(), 1);
    EXPECT_EQ(tracker.failureStreak(), 0s);
}

TEST_F(ItsmReachabilityTest, NetworkKindsCountAsFailuresAndOthersChangeNothing) {
    struct Row {
        AppErrorKind kind;
        int failures;
    };
    const Row rows[] = {
        {AppErrorKind::Socket, 1},         {AppErrorKind::Tls, 1},    {AppErrorKind::Timeout, 1},
        {AppErrorKind::HttpProtocol, 1},   {AppErrorKind::Format, 0}, {AppErrorKind::FileSystem, 0},
        {AppErrorKind::MissingNativeSide, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(appErrorKindName(row.kind).toStdString());
        // A new tracker for each row, so the expected count is that of a single exception.
        ItsmReachability fresh;
        fresh.noteException(AppError(row.kind, QStringLiteral("x")));
        EXPECT_EQ(fresh.failures(), row.failures);
    }
    ItsmReachability fresh;
    // An exception that is not an `AppError` has no kind to judge by and leaves the count alone.
    fresh.noteException(std::runtime_error("not from the network"));
    EXPECT_EQ(fresh.failures(), 0);
}

// Each client's record runs on the tick source's monotonic clock.
TEST(ItsmReachabilityClock, FailuresTwelveMinutesApartOnTheTickSourceStartANewStreak) {
    ManualTickSource clock;
    // Built without a time function, so it must take its time from the tick source; the 12 min
    // moved below exceed the 11 min gap.
    ItsmReachability tracker;
    tracker.noteNetworkFailure();
    clock.advance(12min);
    tracker.noteNetworkFailure();
    EXPECT_EQ(tracker.failures(), 1);
    EXPECT_EQ(tracker.failureStreak(), 0s);
    EXPECT_EQ(tracker.lastFailure()->toSecsSinceEpoch(), 1700000000 + 12 * 60);
    // Joins the streak begun by the second failure, so its length is 10 min and not the 22 min
    // since the first.
    clock.advance(10min);
    tracker.noteNetworkFailure();
    EXPECT_EQ(tracker.failures(), 2);
    EXPECT_EQ(tracker.failureStreak(), 10min);
}

}  // namespace
