// Messages to the app: what each sender queues, how the notify thread routes it, and the
// duplicate suppression of notices.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnswerSocketClient.h"
#include "NotifierRig.h"
#include "ac/AcSharedState.h"
#include "notifier/DuplicateSuppression.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using notifier_test::NotifierRig;
using Sent = notifier_test::RecordingTransport::Sent;

// Sends messages through a notifier and checks where each one comes out: at the rig's recording
// transport for the XPC commands, at the answer socket for the hardware identity. The senders only
// queue and the notify thread delivers, so a test waits for a number of deliveries before it looks
// at them. The last two tests need no notifier: they call the routing functions and the duplicate
// check directly.
class AppMessagesTest : public ::testing::Test {
protected:
    AppMessagesTest() { subject = std::make_unique<notifier>(rig.setup()); }

    // Builds the routing line expected in the log. The payload is the compact JSON text, so a
    // changed member or spacing makes the match fail.
    std::string xpcLine(const std::string& command, bool popup, const std::string& payload) {
        return "[info] [XPC-NOTIFY] backend->app cmd=[" + command + "] popup=[" + (popup ? "true" : "false") +
               "]: routing via XPC (notifyOrBuffer). payload=[" + payload + "]";
    }

    NotifierRig rig;
    // Declared after rig, so it is destroyed first, while what rig.setup() handed it still exists.
    std::unique_ptr<notifier> subject;
};

TEST_F(AppMessagesTest, EachSenderQueuesItsCompactMessageForTheXpcService) {
    struct Case {
        std::function<void(notifier&)> send;
        std::string payload;
        Sent delivered;
    };
    // nlohmann::json keeps object keys sorted, which fixes the order command, message, os,
    // side_popup_show whatever order a sender sets them in. The policy document travels as text
    // inside message: its quotes are escaped in the payload and plain again in what is delivered.
    const std::vector<Case> cases = {
        {[](notifier& n) { n.notify("File blocked"); },
         R"({"command":"notify_to_user","message":"File blocked","os":"macos","side_popup_show":true})",
         {"notify_to_user", "File blocked", true}},
        {[](notifier& n) { n.notifyToStopTheApp(); },
         R"({"command":"stop_the_app","message":"VARN App will be stopped now","os":"macos","side_popup_show":true})",
         {"stop_the_app", "VARN App will be stopped now", true}},
        {[](notifier& n) { n.notifyToReLogin(); },
         R"({"command":"re_login","message":"Session expired!","os":"macos","side_popup_show":false})",
         {"re_login", "Session expired!", false}},
        {[](notifier& n) { n.notifyToITSMStatus(true); },
         R"({"command":"itsm_feature","message":"1","os":"macos","side_popup_show":false})", {"itsm_feature", "1", false}},
        {[](notifier& n) { n.notifyToITSMStatus(false); },
         R"({"command":"itsm_feature","message":"0","os":"macos","side_popup_show":false})", {"itsm_feature", "0", false}},
        {[](notifier& n) { n.notifyToZTNAStatus(true); },
         R"({"command":"ztna_feature","message":"1","os":"macos","side_popup_show":true})", {"ztna_feature", "1", true}},
        {[](notifier& n) { n.notifyToZTNAStatus(false); },
         R"({"command":"ztna_feature","message":"0","os":"macos","side_popup_show":true})", {"ztna_feature", "0", true}},
        {[](notifier& n) { n.notifyToAppJson(json{{"policy", {{"id", 7}, {"name", "a b"}}}}); },
         R"({"command":"update_app_json","message":"{\"policy\":{\"id\":7,\"name\":\"a b\"}}","os":"macos","side_popup_show":false})",
         {"update_app_json", R"({"policy":{"id":7,"name":"a b"}})", false}},
    };
    for (const Case& c : cases) c.send(*subject);
    // An assertion that stops the test, because with fewer deliveries sent[i] below would read
    // past the end.
    ASSERT_TRUE(rig.transport->waitForCount(cases.size()));
    const auto sent = rig.transport->sent();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].payload);
        EXPECT_EQ(sent[i], cases[i].delivered);  // in queue order
        EXPECT_TRUE(rig.log.has(xpcLine(cases[i].delivered.command, cases[i].delivered.sidePopup, cases[i].payload)));
    }
    // This line prints the message indented over several lines, unlike the compact payload of the
    // routing line.
    EXPECT_TRUE(rig.log.has("[info] Notifiacation add: [{\n    \"command\": \"itsm_feature\",\n    \"message\": \"1\",\n"
                            "    \"os\": \"macos\",\n    \"side_popup_show\": false\n}]"));
    // Two ITSM cases, two ZTNA cases and one policy document make 5 of the 8 sends.
    EXPECT_EQ(rig.log.count("Notifiacation add: "), 5u);  // ITSM, ZTNA and the policy document only
}

TEST_F(AppMessagesTest, TheHardwareIdentityReplyGoesToTheAnswerSocket) {
    std::string text = "HWID-1|aa:bb:cc";
    subject->notifyToHwIdMacAdd(text);
    // The os member is "mac" here, while the messages sent over XPC carry "macos".
    const std::string payload = R"({"command":"GET_HWID_AND_MAC","message":"HWID-1|aa:bb:cc","os":"mac","side_popup_show":false})";
    EXPECT_EQ(notifier_test::receiveAnswer(rig.root.at(zeph::paths::kAppAnswerSocket)), payload + '\0');
    EXPECT_TRUE(rig.log.has("[info] [XPC-NOTIFY] backend->app cmd=[GET_HWID_AND_MAC]: non-notify -> Unix socket. payload=[" +
                            payload + "]"));
    // The notify thread was not held up by the socket: a later notice still goes out.
    subject->notify("after");
    ASSERT_TRUE(rig.transport->waitForCount(1));
    EXPECT_TRUE(rig.transport->sent().at(0) == (Sent{"notify_to_user", "after", true}));
}

TEST_F(AppMessagesTest, AnAnswerNobodyCollectsDoesNotHoldUpLaterMessages) {
    std::string text = "never collected";
    subject->notifyToHwIdMacAdd(text);
    // No client ever connects for the first answer, so this message arrives only if serving the
    // socket does not block the notify thread.
    subject->notifyToReLogin();
    ASSERT_TRUE(rig.transport->waitForCount(1));
    EXPECT_EQ(rig.transport->sent().at(0).command, "re_login");
}

TEST_F(AppMessagesTest, ATextThatIsNotUtf8DoesNotStopTheNotifyThread) {
    // The byte FF occurs nowhere in valid UTF-8, and nlohmann's dump throws on such text unless
    // told otherwise. Both messages are awaited, so the bad one must be delivered too and the good
    // one is at index 1.
    subject->notify("bad \xFF byte");
    subject->notify("good");
    ASSERT_TRUE(rig.transport->waitForCount(2));
    EXPECT_EQ(rig.transport->sent().at(1).message, "good");
}

TEST(AppMessageRouting, AbsentMembersTakeTheirDefaultsAndOnlyTheSixExactWordsGoOverXpc) {
    struct Case {
        json queued;
        std::string command, message;
        bool popup, xpc;
    };
    // The empty object shows all the defaults at once: notify_to_user, no text, no popup. The
    // upper-case and mixed-case rows show that the comparison is case-sensitive and that an
    // unknown word is kept as it came.
    const std::vector<Case> cases = {
        {json::object(), "notify_to_user", "", false, true},
        {{{"message", "hi"}}, "notify_to_user", "hi", false, true},
        {{{"command", "re_login"}, {"side_popup_show", true}}, "re_login", "", true, true},
        {{{"command", "Notify_To_User"}, {"message", "x"}}, "Notify_To_User", "x", false, false},
        {{{"command", "STOP_THE_APP"}}, "STOP_THE_APP", "", false, false},
        {{{"command", "GET_HWID_AND_MAC"}}, "GET_HWID_AND_MAC", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued.dump());
        const auto read = notifier_app::readMessage(c.queued);
        EXPECT_EQ(read.command, c.command);
        EXPECT_EQ(read.message, c.message);
        EXPECT_EQ(read.sidePopup, c.popup);
        // Asks about the command after the defaults are filled in, which is why a message without
        // one still goes over XPC.
        EXPECT_EQ(notifier_app::travelsOverXpc(read.command), c.xpc);
    }
    for (const char* word : {"notify_to_user", "stop_the_app", "re_login", "itsm_feature", "ztna_feature", "update_app_json"}) {
        EXPECT_TRUE(notifier_app::travelsOverXpc(word)) << word;
    }
}

TEST(DuplicateSuppression, AKeyPassesAgainOnlyTwoMinutesAfterItWasLastLetThrough) {
    platform::FakeClock clock;
    const std::string key = "Blocked.app#" + std::to_string(::getpid());
    struct Row {
        std::chrono::milliseconds advance;  // before the call
        bool passes;
    };
    // Counted from the first call, the rows fall at 0:00, 1:00, 1:59.999, 2:00, 3:59.999 and
    // 13:59.999. The pass at 2:00 restarts the two minutes, so 3:59.999 is 119999 ms later and
    // refused. Had the refusal at 1:59.999 moved the time, the call at 2:00 would fail.
    const std::vector<Row> rows = {
        {0ms, true},        // never seen
        {1min, false},      // 1 min after the pass
        {59999ms, false},   // 1 ms short of 2 min: a refusal does not move the time
        {1ms, true},        // exactly 2 min
        {119999ms, false},  // 1 ms short again
        {10min, true},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        clock.advance(rows[i].advance);
        EXPECT_EQ(sendNotification(key, clock), rows[i].passes) << "row " << i;
    }
    // The clock has not moved since the last pass, so this shows that each key has its own time.
    EXPECT_TRUE(sendNotification(key + "-other", clock));
    // The test reads the shared map itself, so it takes the map's mutex for reading.
    std::shared_lock lock(notification_mutex);
    EXPECT_EQ(notification_map.count(key), 1u);
}

}  // namespace
