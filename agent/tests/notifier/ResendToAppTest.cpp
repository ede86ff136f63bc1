// The resend operations a freshly signed-in app triggers.

#include <gtest/gtest.h>

#include "AppFlagStates.h"
#include "NotifierRig.h"
#include "notifier/ResendToApp.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Sent = notifier_test::RecordingTransport::Sent;
using notifier_test::setAppFlags;

// Runs the three resend operations on a notifier with a recording transport and checks what goes
// out and in which order. Each round ends with a marker notice; once it has arrived, the messages
// between the previous round's end and the marker are the result. The app flags live outside the
// fixture, so its destructor sets them back to false.
class ResendToAppTest : public ::testing::Test {
protected:
    ResendToAppTest() { subject = std::make_unique<notifier>(rig.setup()); }
    ~ResendToAppTest() override { setAppFlags(false, false, false, false); }

    // Everything the three operations queue, in order; a marker notice ends the wait.
    std::vector<Sent> resendAll() {
        // A fresh number each round keeps the wait from matching an earlier marker.
        const std::string marker = "marker " + std::to_string(++markers);
        resendItsmStatusToApp(*subject);
        resendZtnaStatusToApp(*subject);
        resendAppJsonToApp(*subject, *rig.configs);
        subject->notify(marker);
        EXPECT_TRUE(rig.transport->waitForMessage(marker));
        auto all = rig.transport->sent();
        // Skips earlier rounds and leaves out the marker, which is the last element.
        std::vector<Sent> sent(all.begin() + static_cast<std::ptrdiff_t>(delivered), all.end() - 1);
        delivered = all.size();
        return sent;
    }

    // Declared before the notifier so that it is destroyed after it.
    notifier_test::NotifierRig rig;
    std::unique_ptr<notifier> subject;
    int markers = 0;
    std::size_t delivered = 0;
};

TEST_F(ResendToAppTest, NothingIsSentBeforeTheFlagsAreKnownOrForAnEmptyPolicy) {
    setAppFlags(false, true, false, true);
    for (const json& document : {json(), json::object(), json::array({1}), json(3)}) {
        rig.configs->updateJsonConfig(document);
        EXPECT_TRUE(resendAll().empty()) << document.dump();
    }
}

TEST_F(ResendToAppTest, KnownFlagsAndAPolicyAreSentInOrder) {
    setAppFlags(true, false, true, true);
    rig.configs->updateJsonConfig(json{{"APP_CONTROL_POLICY", json::object()}});
    const std::vector<Sent> expected = {
        {"itsm_feature", "0", false}, {"ztna_feature", "1", true}, {"update_app_json", R"({"APP_CONTROL_POLICY":{}})", false}};
    EXPECT_EQ(resendAll(), expected);
}

}  // namespace
