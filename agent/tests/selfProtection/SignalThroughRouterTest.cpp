// A kill attempt on an agent process through the router, on the real protection state and the
// real per-process rate limit of block notices (on a clock the test moves); the rest of the
// router's services stay recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "EndpointSecurity/EventRouter.h"
#include "RealProtectionServices.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using namespace std::chrono_literals;
using platform::es::EsMessageBuilder;
using platform::es::ProcessBuilder;

using RealSignalGuard = sp_test::RealProtection;

platform::es::MessageStorage killOfTheDaemonFrom(pid_t sender, const char* senderPath) {
    return EsMessageBuilder::signal(macos::kSigKill)
        .signalTarget(ProcessBuilder("/Library/Application Support/zeph/zeph")
                          .pid(80)
                          .teamId(kAgentTeamId)
                          .signingId("com.varn.zeph"))
        .process(ProcessBuilder(senderPath).pid(sender).users(0, 0))
        .build();
}

TEST(SignalThroughRouter, ARepeatedKillWithinFiveSecondsIsDeniedEachTimeWithOneIncident) {
    zeph::testing::TempRoot root;
    RealSignalGuard services(root);
    const auto kill = killOfTheDaemonFrom(7001, "/usr/bin/killall");

    EXPECT_EQ(auth_event_handler(&kill.message(), services), ES_AUTH_RESULT_DENY);
    services.clock.advance(2s);
    EXPECT_EQ(auth_event_handler(&kill.message(), services), ES_AUTH_RESULT_DENY);
    services.clock.advance(2999ms);
    EXPECT_EQ(auth_event_handler(&kill.message(), services), ES_AUTH_RESULT_DENY);
    ASSERT_EQ(services.tamperIncidents.size(), 1u);
    EXPECT_EQ(services.tamperIncidents[0].first, "Self-Protection: Service Kill Attempt");
    EXPECT_EQ(services.tamperIncidents[0].second, "Blocked signal 9 to com.varn.zeph (src_pid=7001 src_exec=/usr/bin/killall)");

    // Five seconds after the first incident the window has passed.
    services.clock.advance(1ms);
    EXPECT_EQ(auth_event_handler(&kill.message(), services), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(services.tamperIncidents.size(), 2u);
}

TEST(SignalThroughRouter, AnAuthorisedAgentProcessOrProtectionOffMayStopTheDaemon) {
    zeph::testing::TempRoot root;
    RealSignalGuard services(root);
    services.state().registerProcessIdentity(
        {7101}, {std::string(kAgentTeamId), "com.varn.updater", "/Library/Application Support/zeph/updater", true});
    EXPECT_EQ(auth_event_handler(&killOfTheDaemonFrom(7101, "/Library/Application Support/zeph/updater").message(), services),
              ES_AUTH_RESULT_ALLOW);

    ASSERT_TRUE(services.state().disableProtection());
    EXPECT_EQ(auth_event_handler(&killOfTheDaemonFrom(7102, "/usr/bin/killall").message(), services), ES_AUTH_RESULT_ALLOW);
    EXPECT_TRUE(services.tamperIncidents.empty());
}

}  // namespace
