/*
 * Checks a tunnel provider that plays a script instead of opening a tunnel: after a start it
 * reports stages one by one from the event loop, and the script can make it deny, stall or throw.
 * A rig records the reported stages in order, and the tests wait for them by turning the loop. A
 * provider has to be initialized, which reports `disconnected`, before it can be started. Beyond
 * the stage walk, the tests pin when the traffic counters grow and reset, and what a stop or a
 * second start does to a walk.
 */
#include "app/host/scripted_tunnel_provider.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Stages = std::vector<TunnelStage>;

// The listener is attached in the constructor, before a test can call initialize, so the first
// `disconnected` is recorded too.
struct Rig {
    explicit Rig(ScriptedTunnelProvider::Script script) : provider(script) {
        provider.setStageListener([this](TunnelStage stage) { stages.push_back(stage); });
    }
    // Waits for at least `count` stages, so an extra one does not end in a time-out; the tests
    // compare the whole list afterwards to catch it.
    bool stagesReach(std::size_t count) { return waitUntil([&] { return stages.size() >= count; }); }

    ScriptedTunnelProvider provider;
    Stages stages;
};

// One millisecond per step keeps the walks short, yet the stages still arrive through the event
// loop.
ScriptedTunnelProvider::Script quick() {
    ScriptedTunnelProvider::Script script;
    script.step = 1ms;
    return script;
}

// The refusal comes after `preparing` and replaces `connecting`, while a stall stops at
// `connecting` and reports nothing more. The server and bundle id are kept in all three cases,
// connected or not.
TEST(ScriptedTunnelProvider, WalksTheScriptedStagesAfterAStart) {
    struct Case {
        const char* name;
        bool deny;
        bool stall;
        Stages expected;
    };
    const Case cases[] = {
        {"connects", false, false,
         {TunnelStage::disconnected, TunnelStage::preparing, TunnelStage::connecting, TunnelStage::connected}},
        {"denied", true, false, {TunnelStage::disconnected, TunnelStage::preparing, TunnelStage::denied}},
        {"stalls", false, true, {TunnelStage::disconnected, TunnelStage::preparing, TunnelStage::connecting}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = quick();
        script.deny = c.deny;
        script.stall = c.stall;
        Rig rig(script);
        rig.provider.initialize("varn");
        EXPECT_TRUE(rig.stages.empty()) << "a stage arrived inside the call";
        // The stage from initialize is awaited before the start, so it is sure to stand ahead of
        // the walk in the list.
        ASSERT_TRUE(rig.stagesReach(1));
        rig.provider.start("com.varn.tunnel.Extension", "gw.test:51820", "[Interface]\n");
        ASSERT_TRUE(rig.stagesReach(c.expected.size()));
        // Thirty steps' worth of time: a stage that should not come, such as `connected` after a
        // stall, would arrive now and break the comparison.
        turnLoopFor(30ms);
        EXPECT_EQ(rig.stages, c.expected);
        EXPECT_EQ(rig.provider.isConnected(), !c.deny && !c.stall);
        EXPECT_EQ(rig.provider.server(), "gw.test:51820");
        EXPECT_EQ(rig.provider.bundleId(), "com.varn.tunnel.Extension");
    }
}

// The counters grow by a fixed amount per read, not with time. The first read while connected
// brings the download to 100 and the second to 200; reads before the start and after the stop give
// "0".
TEST(ScriptedTunnelProvider, CountsTrafficOnlyWhileConnected) {
    auto script = quick();
    script.downloadPerRead = 100;
    script.uploadPerRead = 10;
    Rig rig(script);
    rig.provider.initialize("varn");
    EXPECT_EQ(rig.provider.statistics().download, "0");
    rig.provider.start("b", "s:1", "c");
    ASSERT_TRUE(waitUntil([&] { return rig.provider.isConnected(); }));
    rig.provider.statistics();
    const TunnelStatistics second = rig.provider.statistics();
    EXPECT_EQ(second.download, "200");
    EXPECT_EQ(second.upload, "20");
    rig.provider.stop();
    EXPECT_FALSE(rig.provider.isConnected());
    EXPECT_EQ(rig.provider.statistics().download, "0");
}

// The start has not reported anything yet when the stop comes, so `preparing` must never appear.
// The list holds the stage from initialize and then the two from the stop.
TEST(ScriptedTunnelProvider, StopTakesTheTunnelDownAndCancelsAWalkInProgress) {
    Rig rig(quick());
    rig.provider.initialize("varn");
    ASSERT_TRUE(rig.stagesReach(1));
    rig.provider.start("b", "s:1", "c");
    rig.provider.stop();  // before any stage of the walk
    ASSERT_TRUE(rig.stagesReach(3));
    turnLoopFor(30ms);
    EXPECT_EQ(rig.stages, (Stages{TunnelStage::disconnected, TunnelStage::disconnecting, TunnelStage::disconnected}));
}

// A start on a connected tunnel needs no stop before it. The connection and the counters drop
// inside the call, and the new configuration replaces the old one.
TEST(ScriptedTunnelProvider, ARestartWalksAgainFromZeroCounters) {
    Rig rig(quick());
    rig.provider.initialize("varn");
    rig.provider.start("b", "s:1", "first");
    ASSERT_TRUE(waitUntil([&] { return rig.provider.isConnected(); }));
    rig.provider.statistics();
    rig.provider.start("b", "s:1", "second");
    EXPECT_FALSE(rig.provider.isConnected());
    EXPECT_EQ(rig.provider.statistics().download, "0");
    ASSERT_TRUE(waitUntil([&] { return rig.provider.isConnected(); }));
    EXPECT_EQ(rig.provider.starts(), 2);
    EXPECT_EQ(rig.provider.configuration(), "second");
}

// A failed initialize reports no stage, a start without initialize throws even under a plain
// script, and a start that throws is not counted in `starts`.
TEST(ScriptedTunnelProvider, ScriptedFailuresRaise) {
    auto script = quick();
    script.failInitialize = true;
    Rig refusing(script);
    EXPECT_THROW(refusing.provider.initialize("varn"), TunnelError);
    turnLoopFor(20ms);
    EXPECT_TRUE(refusing.stages.empty());

    Rig uninitialised(quick());
    EXPECT_THROW(uninitialised.provider.start("b", "s:1", "c"), TunnelError);

    script = quick();
    script.failStart = true;
    script.failStop = true;
    Rig failing(script);
    failing.provider.initialize("varn");
    EXPECT_THROW(failing.provider.start("b", "s:1", "c"), TunnelError);
    EXPECT_THROW(failing.provider.stop(), TunnelError);
    EXPECT_EQ(failing.provider.starts(), 0);
}

}  // namespace
