// Pushes from several threads while apps connect and go: nothing is lost to a race inside the
// service, the buffer stays bounded, and the last app connected gets what is pushed after it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "UnixSocket/VarnXPC.h"
#include "XpcTestRig.h"

namespace {

using namespace xpc_test;

class Concurrency : public ServiceRig {};

TEST_F(Concurrency, PushesWhileConnectionsComeAndGo) {
    constexpr int kPushers = 4;
    constexpr int kConnections = 20;
    std::atomic<bool> stop = false;
    std::atomic<int> pushes = 0;

    std::vector<std::thread> pushers;
    for (int p = 0; p < kPushers; ++p) {
        pushers.emplace_back([&, p] {
            for (int i = 0; !stop; ++i) {
                VarnXPC::notifyOrBuffer(*service, i % 3 == 0 ? "itsm_feature" : "notify_to_user",
                                        std::to_string(p) + ":" + std::to_string(i), i % 2 == 0);
                if (i % 16 == 0) service->flushPendingNotifications();
                if (i % 25 == 0) (void)service->hasActiveConnection();
                ++pushes;
            }
        });
    }
    int connected = 0;
    for (int c = 0; c < kConnections; ++c) {
        auto app = connectApp();
        if (app) ++connected;
        if (app && c % 2 == 0) app->nextEvent(1ms);
        clock.advance(1s);  // ages the buffer between apps
    }
    stop = true;
    for (std::thread& pusher : pushers) pusher.join();

    EXPECT_EQ(connected, kConnections);
    EXPECT_GT(pushes.load(), 0);
    EXPECT_LE(service->pendingNotifications().size(), VarnDaemonService::kPendingCapacity);

    auto last = connectApp();
    ASSERT_NE(last, nullptr);
    while (last->nextEvent(kQuiet)) {
    }  // whatever was replayed
    service->notifyOrBuffer("re_login", "final", false);
    EXPECT_EQ(last->nextEvent(kLimit), event("reLogin:", {"final"}));
}

}  // namespace
