// The exported calls against a real socket under a temporary ZEPH_ROOT.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "FileText.h"
#include "SenderTestSupport.h"
#include "TempRoot.h"
#include "Zirevire.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAreArray;
using zirevire::testing::CapturedStdout;
using zirevire::testing::linesOf;
using zirevire::testing::PeriodicSignal;
using zirevire::testing::SocketClient;
namespace fs = std::filesystem;

constexpr const char* kSocketPath = "/private/tmp/unix_sender_socket";

// The code under test finds its socket through ZEPH_ROOT while the checks use root.at(), so these
// tests hold only while that variable names this root.
class SendMessageTest : public ::testing::Test {
protected:
    SendMessageTest() { fs::create_directories(root.at("/private/tmp")); }

    std::string socketFile() const { return root.at(kSocketPath); }
    // An ordinary file is enough to block bind, and its known content lets a test tell whether the
    // file was left alone.
    void placeStaleFile() const { root.writeFile(kSocketPath, "stale"); }

    zeph::testing::TempRoot root;
};

// The lines sendMessage prints, in order, up to a successful listen. A successful chmod prints
// nothing, so it has no entry here. Tests append the lines for their own ending.
std::vector<std::string> setUpLines(const std::string& text, const std::string& path, bool stale) {
    return {"Preparing to send message: " + text,
            "Socket created successfully.",
            stale ? "Removed existing socket file: " + path : "No existing socket file to remove.",
            "Socket bound to path: " + path,
            "Listening for connections on the socket."};
}

TEST_F(SendMessageTest, TextThatIsNotStrictJsonIsRefusedSilentlyWithoutTouchingTheSocket) {
    placeStaleFile();
    // Each entry breaks strict JSON in its own way: no value at all, a trailing comma, single
    // quotes, text after the value, or comments, which the parser is told not to skip.
    const char* const notJson[] = {
        "",
        "not json",
        "{",
        "[1,]",
        "{'a':1}",
        "{\"a\":1} trailing",
        "// comment\n{}",
        "/* comment */ {}",
        "\"\xff\"",  // invalid UTF-8 inside a string
    };
    for (const char* text : notJson) {
        SCOPED_TRACE(text);
        // A fresh capture for each text, so output from one case cannot be mistaken for that of
        // another.
        CapturedStdout out;
        const bool sent = send_message(text);
        EXPECT_EQ(out.text(), "");
        EXPECT_FALSE(sent);
        // The content survives only if the call returned before sendMessage reached its unlink.
        EXPECT_EQ(root.readFile(kSocketPath), "stale");
    }
}

TEST_F(SendMessageTest, ClientReceivesCompactJsonAndOneNulThenEndOfStream) {
    // wire is the expected JSON text without the closing NUL, which the check adds. staleFile
    // decides both whether a file is planted and which removal line is expected.
    struct Case {
        const char* name;
        std::function<bool()> call;
        std::string wire;
        bool staleFile;
    };
    // nlohmann::json keeps object keys sorted by default, so name, list, nested goes out as list,
    // name, nested, and a parsed "b" before "a" comes out reversed.
    const std::vector<Case> cases = {
        {"object with non-ASCII text, over a stale file",
         [] {
             return Zirevire::sendMessage(
                 json{{"name", "Zo\xc3\xab"}, {"list", {1, 2.5, nullptr, true}}, {"nested", {{"k", "v w"}}}});
         },
         "{\"list\":[1,2.5,null,true],\"name\":\"Zo\xc3\xab\",\"nested\":{\"k\":\"v w\"}}", true},
        {"escapes in a string",
         [] { return Zirevire::sendMessage(json("line\nquote\"tab\t")); },
         "\"line\\nquote\\\"tab\\t\"", false},
        {"parsed text loses its white space",
         [] { return send_message(" { \"b\" : [ 1 , 2 ] ,\n \"a\" : \"\xe6\x97\xa5\xe6\x9c\xac\" } "); },
         "{\"a\":\"\xe6\x97\xa5\xe6\x9c\xac\",\"b\":[1,2]}", false},
        {"parsed scalar", [] { return send_message("42"); }, "42", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.staleFile) placeStaleFile();
        // Started before the call, because the call blocks until a client arrives or the wait runs
        // out. The client keeps retrying while nothing listens yet, even when a stale file sits at
        // the path.
        SocketClient client(socketFile(), SocketClient::Mode::ReadToEnd);
        CapturedStdout out;
        const bool sent = c.call();
        // Standard output is restored here, ahead of the checks, so their failure messages are not
        // captured.
        const std::string printed = out.text();
        // Joins the client thread. By now the sender has closed its end, so the client can read to
        // end of stream.
        const SocketClient::Result received = client.finish();

        EXPECT_TRUE(sent);
        ASSERT_TRUE(received.connected);
        EXPECT_TRUE(received.reachedEnd);
        // The explicit one-character string is needed because appending the literal "\0" would add
        // nothing. For the scalar case the client must see three bytes: '4', '2' and the NUL.
        EXPECT_EQ(received.received, c.wire + std::string(1, '\0'));
        std::vector<std::string> expected = setUpLines(c.wire, socketFile(), c.staleFile);
        expected.insert(expected.end(), {"Client connection accepted.", "Message sent through Unix socket: " + c.wire,
                                         "Client connection closed.", "Server socket closed."});
        EXPECT_THAT(linesOf(printed), ElementsAreArray(expected));
        // symlink_status does not follow links, so even a dangling link left at the path would
        // fail this check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(socketFile())));
    }
}

TEST_F(SendMessageTest, InvalidUtf8IsReportedBeforeAnySocketWork) {
    placeStaleFile();
    // The bytes 0xFF and 0xFE cannot occur in UTF-8. A json value stores them unchecked; the error
    // comes only when it is dumped.
    const json value = std::string("ok\xff\xfe");
    // Taken from the library itself, so the expected line does not depend on the wording its
    // version uses.
    std::string serializerMessage;
    try {
        (void)value.dump();
    } catch (const json::exception& e) {
        serializerMessage = e.what();
    }
    // Shows that dump() really threw; otherwise the comparison below would have no meaning.
    ASSERT_FALSE(serializerMessage.empty());

    CapturedStdout out;
    const bool sent = Zirevire::sendMessage(value);

    // This is the whole output: the "Preparing to send message" line needs the dumped text and so
    // is not reached.
    EXPECT_EQ(out.text(), "Error in sendMessage: " + serializerMessage + "\n");
    EXPECT_FALSE(sent);
    EXPECT_EQ(root.readFile(kSocketPath), "stale");
}

TEST(SendMessageBindTest, BindFailureIsReportedWithTheSystemText) {
    zeph::testing::TempRoot temp;
    // 120 characters are allowed for a single folder name, so the folder can be made, but they
    // already exceed the 108 bytes of sun_path on Linux. The call therefore gets as far as bindTo,
    // which sets ENAMETOOLONG.
    const std::string root = temp.path() + "/" + std::string(120, 'x');
    ::setenv("ZEPH_ROOT", root.c_str(), 1);
    const std::string path = root + kSocketPath;
    CapturedStdout out;
    const bool sent = Zirevire::sendMessage(json{{"a", 1}});
    EXPECT_THAT(linesOf(out.text()),
                ElementsAreArray({std::string("Preparing to send message: {\"a\":1}"),
                                  std::string("Socket created successfully."),
                                  std::string("No existing socket file to remove."),
                                  "Error: Failed to bind socket to " + path + " - File name too long"}));
    EXPECT_FALSE(sent);
}

TEST(SendMessageFolderTest, AFolderThatCannotBeMadeIsReportedWithTheSystemText) {
    zeph::testing::TempRoot temp;
    // A regular file named "private" is put into this root, so no folder can be made beneath it
    // and the system answers "Not a directory".
    const std::string root = zeph::testing::makeTempDir("zirevire-blocked");
    { std::ofstream(root + "/private") << "a file where the folder belongs"; }
    ::setenv("ZEPH_ROOT", root.c_str(), 1);
    CapturedStdout out;
    const bool sent = Zirevire::sendMessage(json{{"a", 1}});
    // The list ends at the folder error, with no line about an existing socket file, because the
    // folder is prepared before the unlink.
    EXPECT_THAT(linesOf(out.text()),
                ElementsAreArray({std::string("Preparing to send message: {\"a\":1}"),
                                  std::string("Socket created successfully."),
                                  "Error: Failed to create the socket's folder " + root + "/private/tmp: Not a directory"}));
    EXPECT_FALSE(sent);
    fs::remove_all(root);
}

// A brand-new empty root is a new Mac: /private/tmp is made (1777) and the client served.
TEST(SendMessageFolderTest, AFreshEmptyRootServesAClient) {
    zeph::testing::TempRoot temp;
    const std::string root = zeph::testing::makeTempDir("zirevire-fresh");
    ::setenv("ZEPH_ROOT", root.c_str(), 1);
    // The sender blocks until it is served, so it runs on its own thread. ZEPH_ROOT is set before
    // the thread starts, since changing the environment while another thread reads it is a data
    // race.
    std::thread sender([] { send_message("{\"a\":1}"); });
    const std::string path = root + kSocketPath;
    SocketClient client(path, SocketClient::Mode::ReadToEnd);
    const SocketClient::Result received = client.finish();
    // Joined before the checks: the ASSERT below can leave the test early, and destroying a
    // joinable std::thread ends the program.
    sender.join();
    EXPECT_TRUE(received.connected);
    EXPECT_EQ(received.received, std::string("{\"a\":1}") + std::string(1, '\0'));
    struct stat info {};
    ASSERT_EQ(::stat((root + "/private/tmp").c_str(), &info), 0);
    // The mask keeps the permission and sticky bits and drops the file type. A plain mkdir with
    // mode 1777 under a umask of 022 would give 1755 and fail here.
    EXPECT_EQ(info.st_mode & 07777, 01777u);
    fs::remove_all(root);
}

// Atomic because the handler changes it while the test is interrupted at an arbitrary point.
std::atomic<int> signalsSeen{0};
void countSignal(int) { signalsSeen.fetch_add(1); }

// The only test that waits out the real five seconds: it also checks that signals arriving
// meanwhile (handler installed without SA_RESTART, so poll sees EINTR) do not shorten it.
TEST_F(SendMessageTest, WithoutClientTimesOutAfterFiveSecondsEvenWhenSignalled) {
    struct sigaction handler {};
    handler.sa_handler = countSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);
    signalsSeen = 0;

    CapturedStdout out;
    const auto start = std::chrono::steady_clock::now();
    bool sent = true;
    {
        // Aimed at this thread, the one that blocks in poll. The inner scope joins the signalling
        // thread before the previous handler returns, since the default action of SIGUSR1 would
        // end the program.
        PeriodicSignal interruptions(::pthread_self(), SIGUSR1, 100);
        sent = Zirevire::sendMessage(json{{"a", 1}});
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string printed = out.text();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_FALSE(sent);
    // One signal every 100 ms over five seconds makes roughly 50, so more than 10 proves repeated
    // interruption and still leaves room for a slow machine.
    EXPECT_GT(signalsSeen.load(), 10);
    EXPECT_GE(elapsed, std::chrono::seconds(5));
    EXPECT_LT(elapsed, std::chrono::seconds(15));  // generous: only catches a wait that never ends
    // No connection lines appear, yet the closing line does: the cleanup also runs after a
    // timeout.
    std::vector<std::string> expected = setUpLines("{\"a\":1}", socketFile(), false);
    expected.insert(expected.end(), {"Timed out waiting for the backend to connect.", "Server socket closed."});
    EXPECT_THAT(linesOf(printed), ElementsAreArray(expected));
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketFile())));
}

}  // namespace
