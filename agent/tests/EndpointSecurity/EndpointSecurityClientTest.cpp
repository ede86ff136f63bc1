#include "EndpointSecurity/EndpointSecurityClient.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TempRoot.h"
#include "platform/es/EndpointSecuritySimulator.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using platform::es::DeliveryStatus;
using platform::es::EsMessageBuilder;
using platform::es::ProcessBuilder;
using platform::es::Simulator;
using platform::es::SimulatorScript;

class EndpointSecurityClient : public ::testing::Test {
protected:
    void SetUp() override {
        setEsAcquireSleeper([this](std::chrono::seconds d) { sleeps.push_back(d); });
    }
    void TearDown() override {
        deleteEndpointSecurityClient();
        Simulator::instance().reset();
        setEsAcquireSleeper([](std::chrono::seconds d) { std::this_thread::sleep_for(d); });
        g_verbose_logging = false;
    }
    bool start(SimulatorScript script) {
        Simulator::instance().reset(std::move(script));
        const char* argv[] = {"zeph", nullptr};
        return initializeEndpointSecurity(1, argv);
    }
    // The client writes the Full Disk Access status file: keep it under a root of our own.
    zeph::testing::TempRoot root;
    std::vector<std::chrono::seconds> sleeps;
};

TEST_F(EndpointSecurityClient, ConnectsSubscribesAndMutes) {
    ASSERT_TRUE(start({}));
    const auto record = Simulator::instance().record();
    EXPECT_EQ(record.newClientCalls, 1);
    EXPECT_EQ(record.clearCacheCalls, 1);
    EXPECT_EQ(record.subscribed, std::vector<es_event_type_t>(std::begin(kSubscribedEvents), std::end(kSubscribedEvents)));
    EXPECT_EQ(record.subscribed.size(), 22u);
    ASSERT_GE(record.mutes.size(), 3u);
    EXPECT_EQ(record.mutes[0].type, ES_MUTE_PATH_TYPE_LITERAL);
    EXPECT_EQ(record.mutes[record.mutes.size() - 2].path, "/System/Library/");
    EXPECT_EQ(record.mutes.back().path, "/usr/lib/");
    EXPECT_EQ(record.mutes.back().type, ES_MUTE_PATH_TYPE_TARGET_PREFIX);
    EXPECT_NE(_gclient.load(), nullptr);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(EndpointSecurityClient, WaitsForFullDiskAccessAtTheAcquireInterval) {
    SimulatorScript script;
    script.newClientResults = {ES_NEW_CLIENT_RESULT_ERR_NOT_PERMITTED, ES_NEW_CLIENT_RESULT_ERR_NOT_PERMITTED,
                               ES_NEW_CLIENT_RESULT_ERR_INTERNAL};
    ASSERT_TRUE(start(script));
    EXPECT_EQ(Simulator::instance().record().newClientCalls, 4);
    EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>(3, std::chrono::seconds(5)));
}

TEST_F(EndpointSecurityClient, GivesUpOnAnswersThatWaitingCannotMend) {
    for (es_new_client_result_t result : {ES_NEW_CLIENT_RESULT_ERR_NOT_ENTITLED, ES_NEW_CLIENT_RESULT_ERR_INVALID_ARGUMENT,
                                          ES_NEW_CLIENT_RESULT_ERR_NOT_PRIVILEGED, ES_NEW_CLIENT_RESULT_ERR_TOO_MANY_CLIENTS}) {
        SimulatorScript script;
        script.newClientResults = {result};
        EXPECT_FALSE(start(script)) << result;
        EXPECT_EQ(Simulator::instance().record().newClientCalls, 1) << result;
        EXPECT_EQ(_gclient.load(), nullptr);
    }
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(EndpointSecurityClient, FailsWhenCacheOrSubscriptionFails) {
    SimulatorScript cache;
    cache.clearCacheResult = ES_CLEAR_CACHE_RESULT_ERR_THROTTLE;
    EXPECT_FALSE(start(cache));
    deleteEndpointSecurityClient();

    SimulatorScript subscribe;
    subscribe.subscribeResult = ES_RETURN_ERROR;
    EXPECT_FALSE(start(subscribe));
    deleteEndpointSecurityClient();

    SimulatorScript readBack;
    readBack.subscriptionsResult = ES_RETURN_ERROR;
    EXPECT_FALSE(start(readBack));
}

TEST_F(EndpointSecurityClient, AFailedMuteDoesNotStopTheSetUp) {
    SimulatorScript script;
    script.muteResult = ES_RETURN_ERROR;
    EXPECT_TRUE(start(script));
}

TEST_F(EndpointSecurityClient, VerboseSwitchIsTheSecondArgument) {
    Simulator::instance().reset();
    const char* argv[] = {"zeph", "serial", "VERBOSE", nullptr};
    ASSERT_TRUE(initializeEndpointSecurity(3, argv));
    EXPECT_TRUE(g_verbose_logging);
}

TEST_F(EndpointSecurityClient, AnswersOpensWithFlagsAndOtherAuthsWithAResult) {
    ASSERT_TRUE(start({}));
    for (const EsMessageBuilder& builder :
         {EsMessageBuilder::open("/Users/a/f.txt").flags(macos::kFRead | macos::kFWrite),
          EsMessageBuilder::exec(ProcessBuilder("/usr/bin/true")), EsMessageBuilder::exit(0)}) {
        ASSERT_EQ(Simulator::instance().deliverSync(builder.build().message()).status, DeliveryStatus::Delivered);
    }

    const auto record = Simulator::instance().record();
    ASSERT_EQ(record.flagsAnswers.size(), 1u);
    EXPECT_EQ(record.flagsAnswers[0].second, std::uint32_t{0x3});
    ASSERT_EQ(record.authAnswers.size(), 1u);
    EXPECT_EQ(record.authAnswers[0].second, ES_AUTH_RESULT_ALLOW);
    for (const auto& outcome : Simulator::instance().outcomes()) {
        EXPECT_FALSE(outcome.unanswered()) << outcome.eventType;
        EXPECT_FALSE(outcome.cacheRequested) << outcome.eventType;
        EXPECT_TRUE(outcome.refusedAnswers.empty()) << outcome.eventType;
    }
}

TEST_F(EndpointSecurityClient, DeletingTwiceIsHarmless) {
    ASSERT_TRUE(start({}));
    deleteEndpointSecurityClient();
    deleteEndpointSecurityClient();
    EXPECT_EQ(Simulator::instance().record().deleteClientCalls, 1);
    EXPECT_FALSE(Simulator::instance().hasLiveClient());
}

}  // namespace
