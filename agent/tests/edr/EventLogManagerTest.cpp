// The event log manager over a real spool file and the loopback event backend, its sender on a
// fake clock: the interval, one sender, refusals, the last drain on stop, back-to-back drains of
// a backlog and flushes racing the sender.

#include <future>
#include <set>

#include "SpoolRig.h"
#include "edr/EventLogManager.h"

namespace {

using namespace std::chrono_literals;
using edrtest::kWait;
using qorv::eventlog::EventLogConfig;
using qorv::eventlog::EventLogManager;

// Drives the manager through init, start, logging, flushing and stop, and judges it by what
// reaches the loopback backend and what is left in the spool. Logged events go into the spool file
// first; a drain, run by the sender thread, by flushNow or by stop, then carries them to the
// backend. The sender sleeps on the fake clock, so a test that depends on the interval waits until
// it is asleep before it moves time. As a member of the derived fixture, the manager is destroyed
// before the base's spool, client and clock that it was given.
class EventLogManagerTest : public edrtest::SpoolTest {
protected:
    // With 600 s and a clock that moves only on advance(), a test that leaves the clock alone sees
    // no drain caused by the interval.
    EventLogConfig settings(int interval = 600) {
        EventLogConfig config;
        config.dbPath = path_;
        config.grpcTarget = backend_.target();
        config.tls = edrtest::tlsFor(backend_);
        config.identity.endpoint = "endpoint-1";
        config.flushIntervalSeconds = interval;
        return config;
    }

    // A failed ASSERT returns from this helper only, so the calling test still runs on after it.
    void initAndStart(int interval = 600) {
        std::string err;
        ASSERT_TRUE(manager_.init(settings(interval), err)) << err;
        ASSERT_TRUE(manager_.start(err)) << err;
    }

    EventLogManager manager_{spool_, client_, clock_};
};

TEST_F(EventLogManagerTest, IntervalOfZeroOrBelowIsThirtySeconds) {
    for (const int given : {0, -5}) {
        std::string err;
        ASSERT_TRUE(manager_.init(settings(given), err)) << err;
        EXPECT_EQ(manager_.settings().flushIntervalSeconds, 30);
    }
    std::string err;
    ASSERT_TRUE(manager_.init(settings(600), err)) << err;
    EXPECT_EQ(manager_.settings().flushIntervalSeconds, 600);

    ASSERT_TRUE(manager_.init(settings(0), err)) << err;
    ASSERT_TRUE(manager_.logEvents(processEvents(1, "first")));
    ASSERT_TRUE(manager_.start(err)) << err;
    ASSERT_TRUE(backend_.waitForBatches(1, kWait)) << "the first drain runs at once";
    // The sender must be asleep before time moves, so that the 29 s and the 1 s are both counted
    // from the start of its wait.
    ASSERT_TRUE(clock_.waitForSleepers(1, kWait));
    ASSERT_TRUE(manager_.logEvent(edrtest::processEvent("second")));
    clock_.advance(29s);
    EXPECT_EQ(clock_.sleepers(), 1u) << "not due before 30 s";
    clock_.advance(1s);
    EXPECT_TRUE(backend_.waitForBatches(2, kWait));
    manager_.stop();
    EXPECT_EQ(backend_.events().size(), 2u);
}

TEST_F(EventLogManagerTest, StartTwiceRunsOneSender) {
    std::string err;
    EXPECT_FALSE(manager_.start(err));
    EXPECT_EQ(err, "init() must be called before start()");
    initAndStart();
    EXPECT_TRUE(manager_.start(err)) << err;
    ASSERT_TRUE(clock_.waitForSleepers(1, kWait));
    // A second sender would also go to sleep on this clock, so the count is given 200 ms in which
    // it must not reach two.
    EXPECT_FALSE(clock_.waitForSleepers(2, 200ms));
}

TEST_F(EventLogManagerTest, InitWhileRunningIsRefusedAndChangesNothing) {
    initAndStart(600);
    std::string err;
    // Both the interval and the path differ from the running settings, so taking over either one
    // would show below.
    EventLogConfig other = settings(5);
    other.dbPath = dir_.file("other.db");
    EXPECT_FALSE(manager_.init(other, err));
    EXPECT_EQ(err, "cannot re-init while the sender thread is running; call stop() first");
    EXPECT_EQ(manager_.settings().flushIntervalSeconds, 600);
    EXPECT_EQ(manager_.settings().dbPath, path_);
}

TEST_F(EventLogManagerTest, InitRefusals) {
    std::string err;
    EventLogConfig noTarget = settings();
    noTarget.grpcTarget.clear();
    EXPECT_FALSE(manager_.init(noTarget, err));
    EXPECT_EQ(err, "grpcTarget is empty");
    EventLogConfig badPath = settings();
    badPath.dbPath = dir_.file("missing/edr.db");
    EXPECT_FALSE(manager_.init(badPath, err));
    EXPECT_EQ(err, "failed to open spool DB at " + badPath.dbPath);
    EventLogConfig plain = settings();
    plain.tls.enable = false;
    EXPECT_FALSE(manager_.init(plain, err));
    EXPECT_EQ(err, "TLS is required: the event channel is never built without TLS");
    // None of the three refused configurations counts as an init, so start is still refused.
    EXPECT_FALSE(manager_.start(err));
}

TEST_F(EventLogManagerTest, StopDrainsOnceMoreBeforeItReturns) {
    manager_.stop();  // never started: returns at once
    initAndStart();
    ASSERT_TRUE(clock_.waitForSleepers(1, kWait));
    // The sender is asleep and the clock stands still, so only the drain made by stop can deliver
    // these 120 events, which take more than one page of 100.
    ASSERT_TRUE(manager_.logEvents(processEvents(120)));
    manager_.stop();
    EXPECT_EQ(backend_.events().size(), 120u);
    EXPECT_EQ(spool_.storedRows(), 0u);

    // Started again without a new init: a new sender with the old settings.
    ASSERT_TRUE(manager_.logEvents(processEvents(3, "again")));
    std::string err;
    ASSERT_TRUE(manager_.start(err)) << err;
    EXPECT_TRUE(backend_.waitForEvents(123, kWait));
}

TEST_F(EventLogManagerTest, BacklogDrainsAtTheBackendsPace) {
    std::string err;
    ASSERT_TRUE(manager_.init(settings(), err)) << err;
    // One drain sends at most 50 pages of 100, so 5,000 events go and 1,000 stay. As the clock
    // never advances, those arrive only if the next drain follows without a sleep.
    ASSERT_TRUE(manager_.logEvents(processEvents(6000)));
    ASSERT_TRUE(manager_.start(err)) << err;
    EXPECT_TRUE(backend_.waitForEvents(6000, kWait)) << "no interval between the drains of a backlog";
    // The backend has the events before their rows are deleted; a sleeping sender shows that the
    // drain is over and the row count is final.
    ASSERT_TRUE(clock_.waitForSleepers(1, kWait));
    EXPECT_EQ(spool_.storedRows(), 0u);
}

TEST_F(EventLogManagerTest, FlushesRacingTheSenderSendEachEventOnce) {
    std::string err;
    ASSERT_TRUE(manager_.init(settings(), err)) << err;
    ASSERT_TRUE(manager_.logEvents(processEvents(3000)));
    ASSERT_TRUE(manager_.start(err)) << err;
    std::vector<std::future<bool>> flushes;
    for (int i = 0; i < 3; ++i) {
        // The async policy puts each flush on a thread of its own, so three flushes and the
        // sender's first drain compete for the same 30 pages.
        flushes.push_back(std::async(std::launch::async, [this] {
            std::string flushErr;
            return manager_.flushNow(flushErr);
        }));
    }
    for (auto& flush : flushes) EXPECT_TRUE(flush.get());
    manager_.stop();
    const auto counts = backend_.countsByUid();
    EXPECT_EQ(counts.size(), 3000u);
    for (const auto& [uid, count] : counts) ASSERT_EQ(count, 1u) << uid;
}

TEST_F(EventLogManagerTest, FlushNowReportsTheDrain) {
    std::string err;
    EXPECT_FALSE(manager_.flushNow(err));
    EXPECT_EQ(err, "DB not open");
    ASSERT_TRUE(manager_.init(settings(), err)) << err;
    ASSERT_TRUE(manager_.logEvent(edrtest::processEvent("one")));
    // The sender is never started here, so the one queued refusal meets the first flush; the row
    // stays spooled and the second flush delivers it.
    backend_.queueBatchReplies({zeph::testing::BatchReply::reject("later")});
    EXPECT_FALSE(manager_.flushNow(err));
    EXPECT_EQ(err, "sendBatch failed: server rejected batch: later");
    EXPECT_TRUE(manager_.flushNow(err)) << err;
}

}  // namespace
