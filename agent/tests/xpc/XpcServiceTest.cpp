// The service over a real socket: pushes, the pending buffer and its replay, the newest
// connection winning, and start.

#include <gtest/gtest.h>

#include <string>

#include "UnixSocket/VarnXPC.h"
#include "XpcTestRig.h"

namespace {

using namespace xpc_test;

class Service : public ServiceRig {};

std::vector<nlohmann::json> drainEvents(platform::xpc::XpcClient& app, std::size_t count) {
    std::vector<nlohmann::json> events;
    while (events.size() < count) {
        auto next = app.nextEvent(kLimit);
        if (!next) break;
        events.push_back(std::move(*next));
    }
    return events;
}

TEST_F(Service, EachCommandReachesItsAppSelector) {
    auto app = connectApp();
    ASSERT_NE(app, nullptr);
    const struct {
        std::string command;
        nlohmann::json expected;
    } cases[] = {
        {"notify_to_user", event("notifyUser:sidePopup:", {"Blocked", true})},
        {"stop_the_app", event("stopApp:", {"Blocked"})},
        {"re_login", event("reLogin:", {"Blocked"})},
        {"itsm_feature", event("itsmFeature:", {"Blocked"})},
        {"update_app_json", event("updateAppJson:", {"Blocked"})},
        {"ztna_feature", event("ztnaFeature:sidePopup:", {"Blocked", true})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_TRUE(service->pushCommand(c.command, "Blocked", true));
        const auto received = app->nextEvent(kLimit);
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(*received, c.expected);
    }
    // The pop-up flag travels as given.
    service->notifyOrBuffer("ztna_feature", "0", false);
    EXPECT_EQ(app->nextEvent(kLimit), event("ztnaFeature:sidePopup:", {"0", false}));
    EXPECT_TRUE(log.has("[XPC-NOTIFY] notifyOrBuffer cmd=[ztna_feature]: activeConnection LIVE -> delivering now"));
}

TEST_F(Service, UnknownCommandsAndPushesWithoutAnAppAreNotDelivered) {
    EXPECT_FALSE(service->pushCommand("notify_to_user", "x", false));
    EXPECT_TRUE(log.has("[XPC-NOTIFY] pushCommand cmd=[notify_to_user]: no live client connection -> NOT delivered"));

    auto app = connectApp();
    ASSERT_NE(app, nullptr);
    for (const char* command : {"Notify_To_User", "GET_HWID_AND_MAC", ""}) {
        EXPECT_FALSE(service->pushCommand(command, "x", false));
        EXPECT_TRUE(log.has(std::string("[XPC-NOTIFY] pushCommand: UNKNOWN cmd=[") + command + "] -> not dispatched"));
    }
    EXPECT_FALSE(app->nextEvent(kQuiet).has_value());
}

TEST_F(Service, WithoutAnAppTheNewest32AreKeptInOrderAndReplayedOnConnect) {
    for (int i = 0; i < 40; ++i) service->notifyOrBuffer("notify_to_user", std::to_string(i), i % 2 == 0);
    const auto pending = service->pendingNotifications();
    ASSERT_EQ(pending.size(), 32u);
    for (std::size_t k = 0; k < pending.size(); ++k) EXPECT_EQ(pending[k].msg, std::to_string(k + 8));
    EXPECT_TRUE(log.has("[XPC-NOTIFY] notifyOrBuffer cmd=[notify_to_user]: NO active app connection -> BUFFERED "
                             "(pending=32, TTL=15s). App must connect within TTL or it is dropped."));

    clock.advance(std::chrono::seconds(10));
    auto app = connectApp();
    ASSERT_NE(app, nullptr);
    const auto events = drainEvents(*app, 32);
    ASSERT_EQ(events.size(), 32u);
    for (std::size_t k = 0; k < events.size(); ++k) {
        const int i = static_cast<int>(k) + 8;
        EXPECT_EQ(events[k], event("notifyUser:sidePopup:", {std::to_string(i), i % 2 == 0}));
    }
    EXPECT_TRUE(service->pendingNotifications().empty());
    EXPECT_TRUE(log.has("[XPC-NOTIFY] flushPending done: replayed=32, dropped_stale=0"));
}

TEST_F(Service, AReplayDropsWhatIsOlderThan15Seconds) {
    service->notifyOrBuffer("re_login", "old", false);  // 15.1 s old at the connect
    clock.advance(100ms);
    service->notifyOrBuffer("itsm_feature", "edge", false);  // exactly 15 s: still fresh
    clock.advance(100ms);
    service->notifyOrBuffer("stop_the_app", "fresh", false);  // 14.9 s
    clock.advance(std::chrono::milliseconds(14'900));

    auto app = connectApp();
    ASSERT_NE(app, nullptr);
    const auto events = drainEvents(*app, 2);
    EXPECT_EQ(events, (std::vector<nlohmann::json>{event("itsmFeature:", {"edge"}), event("stopApp:", {"fresh"})}));
    EXPECT_FALSE(app->nextEvent(kQuiet).has_value());
    EXPECT_TRUE(log.has("[XPC-NOTIFY] flushPending: DROPPING stale cmd=[re_login] (age 15s > TTL 15s)"));
    EXPECT_TRUE(log.has("[XPC-NOTIFY] flushPending: REPLAYING buffered cmd=[itsm_feature] to freshly-connected app"));
    EXPECT_TRUE(log.has("[XPC-NOTIFY] flushPending done: replayed=2, dropped_stale=1"));
}

TEST_F(Service, AnAppConnectingAfter20SecondsGetsNothingAndTheLogSaysWhy) {
    service->notifyOrBuffer("notify_to_user", "late", true);
    clock.advance(std::chrono::seconds(20));
    auto app = connectApp();
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->nextEvent(kQuiet).has_value());
    EXPECT_TRUE(log.has("[XPC-NOTIFY] flushPending: DROPPING stale cmd=[notify_to_user] (age 20s > TTL 15s)"));
    EXPECT_TRUE(service->pendingNotifications().empty());
}

TEST_F(Service, TheNewestConnectionWinsAndOnlyItsOwnEndClearsIt) {
    auto first = connectApp();
    ASSERT_NE(first, nullptr);
    auto second = connectApp();
    ASSERT_NE(second, nullptr);

    service->notifyOrBuffer("re_login", "Session expired!", false);
    EXPECT_EQ(second->nextEvent(kLimit), event("reLogin:", {"Session expired!"}));
    EXPECT_FALSE(first->nextEvent(kQuiet).has_value());
    // The older connection still works for its own requests.
    EXPECT_TRUE(first->call("pingWithReply:", nullptr, kLimit).has_value());

    const auto invalidatedBefore = log.count("XPC: client connection invalidated");
    first.reset();
    log.waitFor("XPC: client connection invalidated", invalidatedBefore + 1, kLimit);
    ASSERT_TRUE(service->hasActiveConnection());
    service->notifyOrBuffer("stop_the_app", "bye", true);
    EXPECT_EQ(second->nextEvent(kLimit), event("stopApp:", {"bye"}));

    second.reset();
    ASSERT_TRUE(waitForNoActiveConnection());
    service->notifyOrBuffer("stop_the_app", "later", true);
    EXPECT_EQ(service->pendingNotifications().size(), 1u);
}

TEST_F(Service, ASecondStartIsHarmless) {
    service->start();
    EXPECT_EQ(listenersMade, 1);
    EXPECT_EQ(log.count("XPC listener started on com.varn.security.xpc"), 1u);
    EXPECT_NE(connectApp(), nullptr);
}

TEST_F(Service, TextThatIsNotUtf8TravelsAsAbsent) {
    VarnXPC::notifyOrBuffer(*service, "notify_to_user", "bad \xC3\x28 text", true);
    VarnXPC::notifyOrBuffer(*service, "notify_to_user", "caf\xC3\xA9", true);
    VarnXPC::notifyOrBuffer(*service, "stop\xFF", "msg", true);
    VarnXPC::notifyOrBuffer(*service, "notify_to_user", "\xED\xA0\x80", true);  // a surrogate
    VarnXPC::notifyOrBuffer(*service, "notify_to_user", "\xC0\xAF", true);      // an overlong '/'
    const auto pending = service->pendingNotifications();
    ASSERT_EQ(pending.size(), 5u);
    EXPECT_EQ(pending[0].msg, "");
    EXPECT_EQ(pending[1].msg, "caf\xC3\xA9");
    EXPECT_EQ(pending[2].cmd, "");
    EXPECT_EQ(pending[2].msg, "msg");
    EXPECT_EQ(pending[3].msg, "");
    EXPECT_EQ(pending[4].msg, "");

    auto app = connectApp();
    ASSERT_NE(app, nullptr);
    // The absent command is refused at replay; the others arrive.
    EXPECT_EQ(drainEvents(*app, 4).size(), 4u);
    EXPECT_TRUE(log.has("[XPC-NOTIFY] pushCommand: UNKNOWN cmd=[] -> not dispatched"));
    EXPECT_FALSE(VarnXPC::pushNotification(*service, "re_login\xFF", "x", false));
    EXPECT_TRUE(VarnXPC::pushNotification(*service, "re_login", "x", false));
}

TEST(MachService, OnlyTheDaemonsServiceHasASocketUnderTheRoot) {
    zeph::testing::TempRoot root;
    EXPECT_EQ(platform::xpc::socketPathForMachService("com.varn.security.xpc"),
              root.at("/private/var/run/com.varn.security.xpc"));
    EXPECT_EQ(platform::xpc::makeMachServiceListener("com.example.other"), nullptr);
    EXPECT_NE(platform::xpc::makeMachServiceListener("com.varn.security.xpc"), nullptr);
}

}  // namespace
