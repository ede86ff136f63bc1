// The legacy transport: one message from the sender library's socket, checked peer, dispatched
// by its command word.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <thread>

#include "HandlersRig.h"

namespace {

namespace fs = std::filesystem;
using namespace handlers_test;

// The sender's side: listens at the sender socket and writes `payload` to the first client.
class SenderSocket {
public:
    // Binding and listening happen before the thread starts, so a receiver that connects right
    // after construction waits in the backlog even if accept has not run yet.
    explicit SenderSocket(std::string payload) {
        const std::string path = zeph::paths::resolve(zeph::paths::kUnixSenderSocket);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The + 1 copies the terminating NUL too; path and NUL together have to fit into sun_path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ::unlink(path.c_str());
        // bind fails with EADDRINUSE if anything already exists at the path, so the unlink has to
        // come first.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        // The thread reads fd_ through this, so it starts only once the socket listens. It serves
        // one connection and ends.
        thread_ = std::thread([this, payload = std::move(payload)] {
            const int client = ::accept(fd_, nullptr, nullptr);
            // A negative result is the normal way out when the destructor shuts the listener down
            // before a client came.
            if (client < 0) return;
            ::send(client, payload.data(), payload.size(), MSG_NOSIGNAL);
            // This recv blocks while the receiver neither sends nor closes, so the sending side
            // does not end the connection first.
            char ignored = 0;
            ::recv(client, &ignored, 1, 0);  // until the receiver closes
            ::close(client);
        });
    }
    // The shutdown wakes a thread still blocked in accept, so the join returns even if nobody
    // connected. The descriptor is closed after the join, because the thread uses it until then.
    // Once a client was accepted, the join waits for that client to close.
    ~SenderSocket() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

private:
    int fd_ = -1;
    std::thread thread_;
};

// The answer socket's client: the payload the notifier serves for a hardware request.
std::string readAnswer(const std::string& path) {
    std::string text;
    // The answer socket may not be listening yet when the test gets here, so the connection is
    // tried again every 5 ms until kLimit has passed.
    waitUntil([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // A failed attempt gives up its descriptor and returns false; the next round starts with a
        // new socket.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return false;
        }
        // The payload may come in pieces or exceed the buffer, so pieces are appended until recv
        // returns 0 at the peer's close, or an error.
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) text.append(buffer, static_cast<std::size_t>(count));
        ::close(fd);
        // One successful connection ends the polling even if it carried no bytes. An empty result
        // therefore means either no connection within the limit or an empty answer.
        return true;
    });
    return text;
}

using LegacyReceiver = ReceiverRig;

TEST_F(LegacyReceiver, AMessageIsReadUpToItsFirstNulFromAnAdmittedSender) {
    // The NUL is added as a char because inside a literal it would end the conversion to
    // std::string. The receiver has to drop it and the nine bytes after it.
    SenderSocket sender(std::string(R"({"command":"FLUSH_DNS"})") + '\0' + "trailing");
    EXPECT_EQ(receiver->receiveMessage(), R"({"command":"FLUSH_DNS"})");
    EXPECT_EQ(log.count("FLUSH_DNS"), 0u);  // arrival noted, content not logged
}

TEST_F(LegacyReceiver, ASenderThatIsNotTheAppIsNotReadAndNoSenderIsNoMessage) {
    // No SenderSocket exists yet, so this call covers the absent sender.
    EXPECT_EQ(receiver->receiveMessage(), "");
    EXPECT_EQ(log.count("socket"), 0u);  // an absent sender is not an error

    // Only the peer policy differs from the fixture's receiver. The test binary runs from another
    // path than the one allowed, so the connection reaches a listening sender but the peer is
    // refused.
    auto d = dependencies();
    d.legacyPeerPolicy = [] {
        platform::xpc::PeerPolicy policy;
        policy.allowedExecutables = {"/Applications/VarnSecure.app/Contents/MacOS/VarnSecure"};
        return policy;
    };
    UnixSocketReceiver strict(d);
    // The message is complete and would be accepted from an admitted sender, so the empty result
    // comes from the peer check and not from the content.
    SenderSocket sender(R"({"command":"SET_ACCESS_TOKEN_COOKIES","at":"t","cookie":"c","username":"u"})");
    EXPECT_EQ(strict.receiveMessage(), "");
    EXPECT_EQ(log.count("Message received from the GUI socket"), 0u);
}

TEST_F(LegacyReceiver, EachCommandWordReachesItsHandler) {
    placeCertificate();
    receiver->handleLegacyMessage(R"({"command":"INSTALL_CA"})");
    receiver->handleLegacyMessage(R"({"command":"FLUSH_DNS"})");
    const auto lines = commandLog.commandLines();
    // INSTALL_CA accounts for the first two commands and FLUSH_DNS for the third, so the order of
    // the two calls above fixes the index used below.
    ASSERT_EQ(lines.size(), 3u);  // export, verify, flush
    EXPECT_EQ(lines[2], "/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder");

    receiver->handleLegacyMessage(R"({"command":"REPORT_INCIDENT","destination":"/Volumes/K"})");
    // The upload arrives through the notifier, so this waits up to kLimit for the first request.
    // The message itself has no policy; the handler supplies that text.
    const nlohmann::json sent = parts.incidentUpload(1);
    EXPECT_EQ(sent["policy"], "Protection Weakened");
    EXPECT_EQ(sent["destination"], "/Volumes/K");

    // Without a username nothing of the message is taken over: the token is still the one
    // ReportingParts set, although at and cookie are present.
    receiver->handleLegacyMessage(R"({"command":"SET_ACCESS_TOKEN_COOKIES","at":"t","cookie":"c"})");
    EXPECT_EQ(parts.configs->getAccessToken(), kStartToken);  // a required key is missing
    receiver->handleLegacyMessage(R"({"command":"SET_ACCESS_TOKEN_COOKIES","at":"t","cookie":"c","username":"u"})");
    EXPECT_EQ(parts.configs->getAccessToken(), "t");
    EXPECT_TRUE(parts.configs->isLoginSuccess());

    // Neither a false flag nor a missing one may start the teardown; only an explicit true does.
    receiver->handleLegacyMessage(R"({"command":"SET_UNINSTALL_FLAG","flag":false})");
    receiver->handleLegacyMessage(R"({"command":"SET_UNINSTALL_FLAG"})");
    EXPECT_TRUE(recordedTeardowns().empty());
    receiver->handleLegacyMessage(R"({"command":"SET_UNINSTALL_FLAG","flag":true})");
    // Checked without waiting, so the teardown has to be called before handleLegacyMessage
    // returns.
    ASSERT_EQ(recordedTeardowns().size(), 1u);
    EXPECT_EQ(recordedTeardowns()[0].reason, "SET_UNINSTALL_FLAG from frontend");
}

TEST_F(LegacyReceiver, TheHardwareIdentityIsAnsweredOnTheAnswerSocket) {
    // The empty hw_id and mac_add are filled from the rig's scripted hardware, while the unknown
    // key extra has to come back unchanged.
    receiver->handleLegacyMessage(R"({"command":"GET_HWID_AND_MAC","hw_id":"","mac_add":"","extra":7})");
    const std::string payload = readAnswer(parts.root.at(zeph::paths::kAppAnswerSocket));
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(payload.back(), '\0');
    const nlohmann::json answer = nlohmann::json::parse(payload.substr(0, payload.size() - 1), nullptr, false);
    EXPECT_EQ(answer["command"], "GET_HWID_AND_MAC");
    EXPECT_EQ(answer["os"], "mac");
    // The message field is itself JSON text inside a JSON string, so it needs a second parse.
    // Comparing parsed objects makes the key order irrelevant.
    EXPECT_EQ(nlohmann::json::parse(answer["message"].get<std::string>()),
              (nlohmann::json{{"command", "GET_HWID_AND_MAC"}, {"extra", 7}, {"hw_id", "HW-1"}, {"mac_add", "aa:bb:cc:dd:ee:ff"}}));
}

TEST_F(LegacyReceiver, BadMessagesAreLoggedAndUnknownOnesIgnored) {
    const struct {
        std::string text;
        std::string logLine;  // empty: nothing logged at error level
    } cases[] = {
        {R"({"policy":"x"})", "Message from the GUI has no command"},
        {R"([1,2])", "Message from the GUI has no command"},
        {"{not json", "Json parsing error in getdatafrom Gui: "},
        {"{\"command\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "Json parsing error in getdatafrom Gui: the message is nested deeper than 64 levels"},
        {R"({"command":7})", "Json parsing error in getdatafrom Gui: "},
        {R"({"command":"SET_UNINSTALL_FLAG","flag":"yes"})", "Json parsing error in getdatafrom Gui: "},
        {R"({"command":"flush_dns"})", ""},
        {R"({"command":"DELETE_EVERYTHING"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Counting the lines before the call limits the search to new ones, so an earlier case
        // with the same expected text cannot satisfy this one.
        const auto before = log.lines().size();
        receiver->handleLegacyMessage(c.text);
        const auto lines = log.lines();
        const bool logged = std::any_of(lines.begin() + static_cast<long>(before), lines.end(),
                                        [&](const std::string& line) { return line.find(c.logLine) != std::string::npos; });
        // An empty logLine would be found in any line, so only cases that name a text are checked
        // here. The lower-case flush_dns and the unknown word are covered by the checks after the
        // loop: command words are case-sensitive, and neither may run a command.
        if (!c.logLine.empty()) {
            EXPECT_TRUE(logged);
        }
    }
    EXPECT_TRUE(commandLog.commandLines().empty());
    EXPECT_TRUE(recordedTeardowns().empty());
}

}  // namespace
