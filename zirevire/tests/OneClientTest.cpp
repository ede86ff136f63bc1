// The wait for a client and the send, with a short wait and a listening socket of the test's own.

#include "OneClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "SenderTestSupport.h"
#include "TempRoot.h"

namespace {

using ::testing::ElementsAreArray;
using zirevire::testing::CapturedStdout;
using zirevire::testing::linesOf;
using namespace std::chrono_literals;

class OneClientTest : public ::testing::Test {
protected:
    // A constructor cannot use the ASSERT macros, so a failed listenAt is left as -1 in listenFd
    // and each test checks it first.
    OneClientTest() {
        std::filesystem::create_directories(root.at("/private/tmp"));
        listenFd = zirevire::testing::listenAt(root.at("/private/tmp/test_socket"));
    }
    ~OneClientTest() override {
        if (listenFd >= 0) ::close(listenFd);
    }

    zeph::testing::TempRoot root;
    int listenFd = -1;
};

TEST_F(OneClientTest, ClientThatHungUpMakesTheSendFailWithoutBrokenPipeSignal) {
    ASSERT_GE(listenFd, 0);
    // The connection completes in the listen backlog, before serveOneClient accepts it, so the
    // client can be closed first and accept still succeeds.
    const int client = zirevire::testing::connectTo(root.at("/private/tmp/test_socket"));
    ASSERT_GE(client, 0);
    ::close(client);
    // The default action of SIGPIPE would end this test program.
    struct sigaction defaultAction {};
    // Set explicitly because an inherited setting that ignores the signal would let the test pass
    // even without MSG_NOSIGNAL.
    defaultAction.sa_handler = SIG_DFL;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGPIPE, &defaultAction, &previous), 0);

    CapturedStdout out;
    const bool sent = zirevire::serveOneClient(listenFd, "{}", 2s);
    // Ends the capture before the checks, so failure messages from the test go to the real output.
    const std::string printed = out.text();
    ::sigaction(SIGPIPE, &previous, nullptr);

    EXPECT_FALSE(sent);
    EXPECT_THAT(linesOf(printed), ElementsAreArray({"Client connection accepted.",
                                                    "Error: Failed to send data to the client.",
                                                    "Client connection closed."}));
}

TEST_F(OneClientTest, WaitBelowOneMillisecondTimesOutEvenWithAClientWaiting) {
    ASSERT_GE(listenFd, 0);
    const int client = zirevire::testing::connectTo(root.at("/private/tmp/test_socket"));
    ASSERT_GE(client, 0);

    CapturedStdout out;
    // With a zero wait the deadline is already reached on the first pass, so serveOneClient
    // returns before it calls poll and the queued client goes unnoticed.
    const bool sent = zirevire::serveOneClient(listenFd, "{}", 0ms);
    const std::string printed = out.text();
    ::close(client);

    EXPECT_FALSE(sent);
    EXPECT_THAT(linesOf(printed), ElementsAreArray({"Timed out waiting for the backend to connect."}));
}

}  // namespace
