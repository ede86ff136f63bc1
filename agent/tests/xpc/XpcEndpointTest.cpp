// Every request of the app through the real socket, answered by a scripted handler set.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "UnixSocket/VarnProtocols.h"
#include "XpcTestRig.h"

namespace {

using namespace xpc_test;
using Answer = platform::xpc::XpcClient::Answer;

class Endpoint : public ServiceRig {
protected:
    void SetUp() override {
        ServiceRig::SetUp();
        app = connectApp();
        ASSERT_NE(app, nullptr);
    }

    Answer call(std::string_view method, nlohmann::json args) {
        auto answer = app->call(method, std::move(args), kLimit);
        EXPECT_TRUE(answer.has_value()) << "no answer to " << method;
        return answer.value_or(Answer{});
    }

    std::unique_ptr<platform::xpc::XpcClient> app;
};

TEST_F(Endpoint, EachSelectorCallsItsHandlerAndRepliesWithItsResult) {
    handlers->installOk = false;
    handlers->installDetail = "cert-not-found";
    handlers->flushResult = false;
    handlers->fdaResult = false;
    const struct {
        std::string_view method;
        nlohmann::json args;
        nlohmann::json reply;
        std::vector<std::string> calls;
    } cases[] = {
        {"pingWithReply:", nullptr, {"com.varn.security xpc/1"}, {}},
        {"installCAWithReply:", nullptr, {false, "cert-not-found"}, {"installCA"}},
        {"reportIncidentWithPolicy:destination:reply:", {"USB", "/Volumes/X"}, {true},
         {"reportIncident(USB,/Volumes/X)"}},
        {"getHardwareInfoWithReply:", nullptr, {"HW-1", "aa:bb:cc:dd:ee:ff"}, {"getHardwareInfo"}},
        {"setAccessTokenWithToken:cookie:username:reply:", {"tok", "cook", "ann"}, {true},
         {"setAccessToken(tok,cook,ann)", "resend"}},
        {"flushDNSWithReply:", nullptr, {false}, {"flushDns"}},
        {"getFdaStatusWithReply:", {}, {false}, {"getFdaStatus"}},
    };
    std::size_t callsSoFar = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method));
        const Answer answer = call(c.method, c.args);
        ASSERT_TRUE(answer.reply.has_value()) << answer.error;
        EXPECT_EQ(*answer.reply, c.reply);
        callsSoFar += c.calls.size();
        ASSERT_TRUE(handlers->waitForCalls(callsSoFar));
        const auto calls = handlers->calls();
        EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(c.calls.size()), calls.end()), c.calls);
    }
    EXPECT_TRUE(log.has("XPC ping received"));
    EXPECT_EQ(handlers->calls().size(), callsSoFar);
}

TEST_F(Endpoint, EmptyResultsAreRepliedAsTheyAre) {
    handlers->hardware = {"", ""};
    handlers->installDetail = "";
    EXPECT_EQ(call("getHardwareInfoWithReply:", nullptr).reply, nlohmann::json::array({"", ""}));
    EXPECT_EQ(call("installCAWithReply:", nullptr).reply, nlohmann::json::array({true, ""}));
}

TEST_F(Endpoint, MissingOrNullTextArgumentsReachTheHandlerAsEmptyText) {
    const struct {
        std::string_view method;
        nlohmann::json args;
        std::vector<std::string> calls;
    } cases[] = {
        {"reportIncidentWithPolicy:destination:reply:", nullptr, {"reportIncident(,)"}},
        {"reportIncidentWithPolicy:destination:reply:", nlohmann::json::array(), {"reportIncident(,)"}},
        {"reportIncidentWithPolicy:destination:reply:", {nullptr, "dest"}, {"reportIncident(,dest)"}},
        {"setAccessTokenWithToken:cookie:username:reply:", {"tok", nullptr, "ann"}, {"setAccessToken(tok,,ann)", "resend"}},
        {"setAccessTokenWithToken:cookie:username:reply:", {"tok"}, {"setAccessToken(tok,,)", "resend"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls.front());
        const auto before = handlers->calls().size();
        EXPECT_TRUE(call(c.method, c.args).reply.has_value());
        ASSERT_TRUE(handlers->waitForCalls(before + c.calls.size()));
        const auto calls = handlers->calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()), c.calls);
    }
}

TEST_F(Endpoint, BadRequestsGetAnErrorAndReachNoHandler) {
    const struct {
        std::string_view method;
        nlohmann::json args;
        std::string error;
    } cases[] = {
        {"deleteEverything:", nullptr, "unknown method: deleteEverything:"},
        {"reportIncidentWithPolicy:destination:reply:", {1, 2}, "invalid arguments for reportIncidentWithPolicy:destination:reply:"},
        {"setUninstallFlag:reply:", {"YES"}, "invalid arguments for setUninstallFlag:reply:"},
        {"flushDNSWithReply:", {{"a", 1}}, "invalid arguments for flushDNSWithReply:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const Answer answer = call(c.method, c.args);
        EXPECT_FALSE(answer.reply.has_value());
        EXPECT_EQ(answer.error, c.error);
    }
    EXPECT_TRUE(handlers->calls().empty());
    EXPECT_EQ(clock.sleepers(), 0u);  // nothing scheduled either
}

TEST_F(Endpoint, AHandlerThatThrowsGetsAnErrorReplyAndTheConnectionLivesOn) {
    handlers->throwOnFlush = true;
    const Answer failed = call("flushDNSWithReply:", nullptr);
    EXPECT_FALSE(failed.reply.has_value());
    EXPECT_EQ(failed.error, "request failed");
    EXPECT_EQ(log.count("XPC: request flushDNSWithReply: failed: tool missing"), 1u);
    EXPECT_EQ(call("getFdaStatusWithReply:", nullptr).reply, nlohmann::json::array({true}));
}

TEST_F(Endpoint, TheSignInResendsComeAfterTheReplyWhateverTheResult) {
    for (const bool result : {true, false}) {
        SCOPED_TRACE(result);
        handlers->tokenResult = result;
        // The resend waits for the app to hold its reply; a resend made before replying would
        // leave the app without one.
        std::atomic<bool> appHasReply = false;
        std::atomic<bool> resendSawReply = false;
        handlers->onResend = [&] {
            const auto deadline = std::chrono::steady_clock::now() + 2 * kLimit;
            while (!appHasReply && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
            resendSawReply = appHasReply.load();
        };
        const auto before = handlers->calls().size();
        const auto answer = app->call("setAccessTokenWithToken:cookie:username:reply:", {"t", "c", "u"}, kLimit);
        appHasReply = true;
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->reply, nlohmann::json::array({result}));
        ASSERT_TRUE(handlers->waitForCalls(before + 2));
        EXPECT_EQ(handlers->calls()[before + 1], "resend");
        EXPECT_TRUE(resendSawReply);
    }
}

TEST_F(Endpoint, UninstallYesRepliesAtOnceAndStartsTheTeardownAfterTheDelay) {
    EXPECT_EQ(call("setUninstallFlag:reply:", {true}).reply, nlohmann::json::array({true}));
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    EXPECT_TRUE(handlers->calls().empty());

    clock.advance(299ms);
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_TRUE(handlers->calls().empty());

    clock.advance(1ms);
    ASSERT_TRUE(handlers->waitForCalls(1));
    EXPECT_EQ(handlers->calls(), std::vector<std::string>{"setUninstallFlag(true)"});
}

TEST_F(Endpoint, UninstallNoRepliesYesAndDoesNothingElse) {
    for (const nlohmann::json& args : {nlohmann::json{false}, nlohmann::json()}) {
        EXPECT_EQ(call("setUninstallFlag:reply:", args).reply, nlohmann::json::array({true}));
    }
    EXPECT_EQ(clock.sleepers(), 0u);
    clock.advance(1s);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(handlers->calls().empty());
}

TEST_F(Endpoint, WithoutHandlersOnlyPingIsAnswered) {
    service->setRequestHandlers(nullptr);
    EXPECT_EQ(call("pingWithReply:", nullptr).reply, nlohmann::json::array({"com.varn.security xpc/1"}));
    const Answer answer = call("getFdaStatusWithReply:", nullptr);
    EXPECT_FALSE(answer.reply.has_value());
    EXPECT_EQ(answer.error, "handlers unavailable");
}

}  // namespace
