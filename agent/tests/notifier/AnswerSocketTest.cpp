// The legacy answer socket on a real Unix-domain socket.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "AnswerSocketClient.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "log.h"
#include "notifier/AnswerSocket.h"
#include "paths/ZephPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using notifier_app::AnswerSocket;
using notifier_test::AnswerClient;

// Runs AnswerSocket on a real socket file under a temporary root. A test posts a payload, connects
// with AnswerClient and reads until the peer closes, so what it receives is the whole answer. The
// check passed to the constructor decides whether a client gets the payload or an empty stream.
// The fixture makes the parent folder only; the socket file has to come from the code under test.
class AnswerSocketTest : public ::testing::Test {
protected:
    AnswerSocketTest() { fs::create_directories(fs::path(path).parent_path()); }

    zeph::testing::TempRoot root;
    zeph::testing::LogLines log{LOGGER};
    const std::string path = root.at(zeph::paths::kAppAnswerSocket);
};

TEST_F(AnswerSocketTest, AnAcceptedClientGetsThePayloadAndOneNul) {
    AnswerSocket socket(path, [](int) { return true; });
    socket.post(R"({"command":"GET_HWID_AND_MAC"})");
    AnswerClient client(path);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.readAll(), std::string(R"({"command":"GET_HWID_AND_MAC"})") + '\0');
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);  // the socket file stays until the next payload
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0777u);
    EXPECT_TRUE(log.has("[info] Waiting for client connections..."));
}

TEST_F(AnswerSocketTest, ARefusedClientIsClosedUnservedAndTheNextIsServed) {
    std::atomic<int> checks{0};
    // For the first client 1 > 1 is false, for the second 2 > 1 is true, so the payload must
    // outlive a refusal.
    AnswerSocket socket(path, [&](int) { return ++checks > 1; });
    socket.post("payload");
    AnswerClient refused(path);
    ASSERT_TRUE(refused.connected());
    // An empty string means closed without a byte; readAll gives nullopt when the close does not
    // come in time.
    EXPECT_EQ(refused.readAll(), "");
    AnswerClient accepted(path);
    ASSERT_TRUE(accepted.connected());
    EXPECT_EQ(accepted.readAll(), std::string("payload") + '\0');
    EXPECT_EQ(checks.load(), 2);
}

TEST_F(AnswerSocketTest, TheDaemonsCheckRefusesAProcessThatIsNotTheInstalledApp) {
    AnswerSocket socket(path, notifier_app::installedAppPeerCheck());
    socket.post("secret hardware id");
    AnswerClient client(path);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.readAll(), "");
}

TEST_F(AnswerSocketTest, PayloadsAreServedOneAfterAnother) {
    AnswerSocket socket(path, [](int) { return true; });
    socket.post("first");
    socket.post("second");
    for (const char* expected : {"first", "second"}) EXPECT_EQ(notifier_test::receiveAnswer(path), std::string(expected) + '\0');
}

TEST_F(AnswerSocketTest, StoppingEndsTheWaitForAClientThatNeverComes) {
    const auto started = std::chrono::steady_clock::now();
    {
        // The inner scope makes the destructor run before the elapsed time is taken.
        AnswerSocket socket(path, [](int) { return true; });
        socket.post("nobody reads this");
        ASSERT_TRUE(log.waitFor("Waiting for client connections..."));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(AnswerSocketTest, ABindFailureDropsThePayload) {
    AnswerSocket socket(root.path() + "/missing folder/sock", [](int) { return true; });
    testing::internal::CaptureStderr();
    // Called directly rather than through post, so the bind error is written while stderr is being
    // captured.
    socket.serveOne("dropped");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bind: "), std::string::npos);
}

}  // namespace
