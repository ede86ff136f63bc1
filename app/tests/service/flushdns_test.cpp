// The DNS flush while the tunnel is up, against a scripted daemon end over the real link: when
// requests go, a silent daemon, errors, and stops and new starts.
#include "app/service/flushdns.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/tests/fakes/linked_daemon.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Used both to script the daemon's answer and to count requests, so the two cannot drift apart.
constexpr const char* kSelector = "flushDNSWithReply:";

// Two kinds of time meet here: timers follow the fixture's clock and move only through advance(),
// while the link to the daemon needs real time, which waitUntil() and turnLoopFor() give it.
class FlushdnsTest : public LoggerFixture {
protected:
    FlushdnsTest() {
        writeSettings();
        readyLogger();
        flush = std::make_unique<Flushdns>(*logger);
        EXPECT_TRUE(link.linked());
    }

    // Counts occurrences of a piece of text in the file, not whole lines, so callers can pass just
    // the part that matters.
    int logCount(const QString& line) const { return QString::fromUtf8(AppTestRoot::readFile(logPath())).count(line); }
    bool logReaches(const QString& line, int count) {
        return waitUntil([&] { return logCount(line) >= count; });
    }
    // Moves the clock and lets the main loop deliver what became due.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        // Several passes, because handling one event may queue another.
        for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    }
    std::size_t flushRequests() const {
        std::size_t count = 0;
        for (const json& request : link.daemon.requests()) count += request["method"] == kSelector;
        return count;
    }

    // Declared before `flush`, so it is destroyed after it and the link is still there while the
    // flusher goes away.
    LinkedDaemon link;
    std::unique_ptr<Flushdns> flush;
};

TEST_F(FlushdnsTest, TheFirstRequestGoesThirtySecondsAfterTheStart) {
    link.daemon.answer(kSelector, json::array({true}));
    flush->initialize();
    // Moves no time; it only delivers the events that the start has queued.
    advance(0ms);
    EXPECT_EQ(logCount("INFO: Flushdns: Isolate communication established"), 1);
    EXPECT_EQ(logCount("INFO: Flushdns: Control message: Isolate started"), 1);
    advance(29s);
    // Gives a request sent too early real time to arrive, so the zero below means something.
    turnLoopFor(50ms);
    EXPECT_EQ(flushRequests(), 0u);
    advance(1s);
    ASSERT_TRUE(logReaches("Flushdns (macOS): delegated to backend, accepted=true", 1));
    EXPECT_EQ(flushRequests(), 1u);
    // A second start while running only logs a line.
    flush->initialize();
    EXPECT_EQ(logCount("Flushdns: Already initialized, skipping initialization"), 1);
}

// Each request may stay unanswered for 8 seconds: after 7 there is no new line, after 8 it is
// logged as refused. The ticks stay 30 seconds apart.
TEST_F(FlushdnsTest, ASilentDaemonCountsAsRefusedAfterEightSecondsEachTick) {
    link.daemon.stayQuiet(kSelector);
    flush->initialize();
    for (std::size_t tick = 1; tick <= 2; ++tick) {
        SCOPED_TRACE(tick);
        // The first round has already used 8 seconds of the next interval, so the second advances
        // by 22 and lands on the 60-second mark.
        advance(30s - (tick == 1 ? 0s : 8s));
        ASSERT_TRUE(link.daemon.waitForRequests(tick, 10s));
        advance(7s);
        EXPECT_EQ(logCount("accepted=false"), static_cast<int>(tick) - 1);
        advance(1s);
        EXPECT_EQ(logCount("INFO: Flushdns (macOS): delegated to backend, accepted=false"), static_cast<int>(tick));
    }
}

TEST_F(FlushdnsTest, ARequestWithoutTheDaemonLinkIsAnErrorAndFalse) {
    // Channels with no daemon behind them, so the request fails at once instead of waiting for an
    // answer.
    HostChannels none;
    setHostChannels(&none);
    std::optional<bool> answer;
    flush->flushDnsCommand([&](bool accepted) { answer = accepted; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    setHostChannels(&link.channels);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(logCount("ERROR: Flushdns (macOS) error: "), 1);
    // Passes the time limit of the request. A timer left over from it would log an "accepted="
    // line here.
    advance(8s);
    EXPECT_EQ(logCount("accepted="), 0) << "an answered request is not timed out later";
}

TEST_F(FlushdnsTest, DisposeWithoutAStartDoesNothingAndANewStartAfterDisposeTicksAgain) {
    link.daemon.answer(kSelector, json::array({true}));
    flush->dispose();
    EXPECT_FALSE(flush->started());
    flush->initialize();
    advance(10s);
    flush->dispose();
    EXPECT_FALSE(flush->started());
    // The clock now stands 70 seconds after the start, beyond the marks at 30 and 60, so a timer
    // that survived the disposal would have sent requests.
    advance(60s);
    turnLoopFor(50ms);
    EXPECT_EQ(flushRequests(), 0u);

    flush->initialize();
    advance(0ms);
    // Two in total, one from each start.
    EXPECT_EQ(logCount("Flushdns: Isolate communication established"), 2);
    // The interval counts from the new start, not from the first one.
    advance(30s);
    ASSERT_TRUE(logReaches("accepted=true", 1));
    EXPECT_EQ(flushRequests(), 1u);

    // Disposing the shared instance without a start must leave it not started, as with `flush`
    // above.
    PreventZTNA::instance().dispose();
    EXPECT_FALSE(PreventZTNA::instance().started());
}

}  // namespace
