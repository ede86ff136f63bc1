// The socket stand-in under the service: who gets in, and what ends a connection.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "ChildProcess.h"
#include "XpcTestRig.h"
#include "platform/xpc/XpcFrame.h"

namespace {

using namespace xpc_test;

// A peer that writes frames by hand.
class RawPeer {
public:
    // Opens and connects in one step, keeping the result of connect() for connected() to report.
    // The path is cut to one byte less than sun_path holds, so the zeroed struct always supplies
    // the terminator.
    explicit RawPeer(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        // Bounds both directions, so a daemon that neither answers nor reads makes a blocked
        // socket call fail after 5 s instead of hanging the test.
        timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    }
    ~RawPeer() { ::close(fd_); }

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) { return platform::xpc::sendAll(fd_, bytes); }
    // Half-close: the daemon meets the end of input while this side can still receive.
    void closeSendingSide() { ::shutdown(fd_, SHUT_WR); }
    // The next frame; reads give up after 5 s.
    platform::xpc::FrameRead read() { return platform::xpc::readFrame(fd_); }
    // True once the daemon hung up (a reset when it left our bytes unread).
    bool hungUp() {
        // This consumes one frame, so replies that are still expected must be read first or the
        // answer is false. errno is looked at straight after the read, before another call can
        // change it.
        const auto status = read().status;
        return status == platform::xpc::FrameStatus::Closed ||
               (status == platform::xpc::FrameStatus::IoError && errno == ECONNRESET);
    }

private:
    int fd_;
    bool connected_ = false;
};

// The length prefix of a frame, most significant byte first: 5 gives 00 00 00 05 and 4194305 gives
// 00 40 00 01. It counts the body alone, not these four bytes. The braced list builds a
// four-character string, so zero bytes are kept.
std::string header(std::uint32_t size) {
    return {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
            static_cast<char>(size)};
}

class Transport : public ServiceRig {};

// Sends only the prefix and no body, so the daemon has to refuse on the announced length alone:
// 4194305, one more than the limit named in the log text.
TEST_F(Transport, AFrameOverTheLimitClosesThatConnectionOnly) {
    auto app = connectApp();
    ASSERT_NE(app, nullptr);
    RawPeer intruder(socketPath);
    ASSERT_TRUE(intruder.connected());
    ASSERT_TRUE(intruder.send(header(static_cast<std::uint32_t>(platform::xpc::kMaxFrameBytes + 1))));
    EXPECT_TRUE(intruder.hungUp());
    EXPECT_TRUE(log.has("XPC: dropped peer: frame over 4194304 bytes"));

    // The first client's connection must outlive the intruder's. Its pings leave no trace in the
    // handlers, so the list of calls stays empty.
    EXPECT_TRUE(app->call("pingWithReply:", nullptr, kLimit).has_value());
    EXPECT_TRUE(handlers->calls().empty());
}

TEST_F(Transport, AGarbageFrameClosesThatConnectionOnly) {
    auto app = connectApp();
    ASSERT_NE(app, nullptr);
    // Text that is not JSON, JSON that is an array instead of an object, and an empty body. Each
    // prefix states the true length, so it is the content that gets refused. Every case needs a
    // new peer because the refusal ends the connection.
    for (const std::string& garbage : {header(5) + "hello", header(2) + "[]", header(0)}) {
        RawPeer peer(socketPath);
        ASSERT_TRUE(peer.send(garbage));
        EXPECT_TRUE(peer.hungUp());
    }
    EXPECT_EQ(log.count("XPC: dropped peer: malformed frame"), 3u);
    EXPECT_TRUE(app->call("pingWithReply:", nullptr, kLimit).has_value());
}

// Unlike a malformed frame, a well-formed JSON object that is no valid request costs the sender an
// error reply and not the connection.
TEST_F(Transport, ARequestThatIsNotOneIsAnsweredWithAnError) {
    RawPeer peer(socketPath);
    // One has no method, one has a method that is not a string, and one has neither id nor method.
    // The last is answered with a null id, as there is none to echo.
    const nlohmann::json notRequests[] = {
        {{"id", 3}},
        {{"id", 4}, {"method", 12}},
        {{"event", {{"selector", "stopApp:"}}}},
    };
    // All three go out before the first read, so the loop below also checks that answers come back
    // in the order of the requests.
    for (const nlohmann::json& frame : notRequests) ASSERT_TRUE(peer.send(platform::xpc::encodeFrame(frame)));
    for (const nlohmann::json& expected : {nlohmann::json{{"id", 3}, {"error", "invalid request"}},
                                           nlohmann::json{{"id", 4}, {"error", "invalid request"}},
                                           nlohmann::json{{"id", nullptr}, {"error", "invalid request"}}}) {
        const auto answer = peer.read();
        ASSERT_EQ(answer.status, platform::xpc::FrameStatus::Ok);
        EXPECT_EQ(answer.message, expected);
    }
    // Still connected and served.
    ASSERT_TRUE(peer.send(platform::xpc::encodeFrame({{"id", 5}, {"method", "pingWithReply:"}})));
    EXPECT_EQ(peer.read().message, (nlohmann::json{{"id", 5}, {"reply", {"com.varn.security xpc/1"}}}));
}

TEST_F(Transport, AnAppThatClosedItsSendingSideStillGetsItsReplies) {
    RawPeer peer(socketPath);
    // Both requests leave in a single write and the half-close follows at once, so the end of
    // input can reach the daemon before it has answered. It must still send both replies, in
    // order, before it hangs up.
    ASSERT_TRUE(peer.send(platform::xpc::encodeFrame({{"id", 1}, {"method", "pingWithReply:"}}) +
                          platform::xpc::encodeFrame({{"id", 2}, {"method", "getFdaStatusWithReply:"}})));
    peer.closeSendingSide();
    EXPECT_EQ(peer.read().message, (nlohmann::json{{"id", 1}, {"reply", {"com.varn.security xpc/1"}}}));
    // The true comes from the default of fdaResult in FakeHandlers.
    EXPECT_EQ(peer.read().message, (nlohmann::json{{"id", 2}, {"reply", {true}}}));
    EXPECT_EQ(peer.read().status, platform::xpc::FrameStatus::Closed);
    EXPECT_TRUE(waitForNoActiveConnection());
}

TEST_F(Transport, DeeplyNestedJsonClosesThatConnectionOnly) {
    // Two bodies of about 200 KB, far below the frame limit, so nesting is what refuses them. The
    // deep value sits once in the id and once in the arguments of a real method, to show that the
    // depth limit covers the whole message.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string frames[] = {
        R"({"id":)" + deep + R"(,"method":"pingWithReply:"})",
        R"({"id":1,"method":"reportIncidentWithPolicy:destination:reply:","args":)" + deep + "}",
    };
    auto app = connectApp();
    ASSERT_NE(app, nullptr);
    for (const std::string& body : frames) {
        RawPeer peer(socketPath);
        ASSERT_TRUE(peer.send(header(static_cast<std::uint32_t>(body.size())) + body));
        EXPECT_TRUE(peer.hungUp());
    }
    EXPECT_EQ(log.count("XPC: dropped peer: malformed frame (nested deeper than 64 levels)"), 2u);
    EXPECT_TRUE(handlers->calls().empty());
    EXPECT_TRUE(app->call("pingWithReply:", nullptr, kLimit).has_value());
}

// Bytes a test may find sent but unread beyond the daemon's queue: what the socket buffers hold.
constexpr std::size_t kSocketSlack = 4 * 1024 * 1024;

// Uses a listener without the service, so that the test holds the daemon's end of the connection
// and can call sendEvent() and queuedBytes() on it directly. The peer completes one exchange to
// prove the connection works, then stops reading while pushes pile up.
TEST(Backlog, AnAppThatDoesNotReadItsPushesIsDisconnectedOnceItsBacklogIsFull) {
    zeph::testing::TempRoot root;
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    const std::string path = root.at(zeph::paths::kXpcServiceSocket);
    platform::xpc::UnixSocketListener listener(path, selfPolicy());
    std::mutex mutex;
    std::condition_variable accepted;
    std::shared_ptr<platform::xpc::UnixSocketConnection> connection;
    listener.setDelegate([&](const std::shared_ptr<platform::xpc::XpcConnection>& incoming) {
        // The handler is installed before resume(), so a request that arrives at once finds it.
        incoming->setExportedHandler([](platform::xpc::XpcRequest, platform::xpc::XpcReply reply) { reply.reply(1); });
        incoming->resume();
        std::lock_guard lock(mutex);
        connection = std::dynamic_pointer_cast<platform::xpc::UnixSocketConnection>(incoming);
        accepted.notify_all();
        return true;
    });
    ASSERT_TRUE(listener.resume());
    RawPeer stalled(path);
    ASSERT_TRUE(stalled.send(platform::xpc::encodeFrame({{"id", 1}, {"method", "pingWithReply:"}})));
    ASSERT_EQ(stalled.read().status, platform::xpc::FrameStatus::Ok);  // and it reads no more
    {
        // The delegate stores the connection after resuming it, so the ping may be answered before
        // the pointer is set. Hence the wait, even though a reply has already arrived.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(accepted.wait_for(lock, kLimit, [&] { return connection != nullptr; }));
    }

    // Errors come on the caller's thread, or later on the connection's own threads.
    struct Refusals {
        std::mutex mutex;
        std::vector<std::string> all;
        // With no argument, asks whether there was any refusal at all; otherwise the text must
        // match exactly.
        bool any(const std::string& error = {}) {
            std::lock_guard lock(mutex);
            return error.empty() ? !all.empty() : std::find(all.begin(), all.end(), error) != all.end();
        }
    };
    // Shared with the callback, which holds its own reference, so the list outlives whichever of
    // the test and a late error callback ends last.
    auto refusals = std::make_shared<Refusals>();
    auto onError = [refusals](const std::string& error) {
        std::lock_guard lock(refusals->mutex);
        refusals->all.push_back(error);
    };
    const nlohmann::json push = {{"selector", "notifyUser:sidePopup:"}, {"args", {std::string(1000, 'x'), false}}};
    // The number of pushes that would fill the queue and the socket buffers together, at a little
    // over 1000 bytes each. If no refusal comes by then the loop ends anyway, and the check for
    // the refusal text fails instead of the test running on forever.
    const std::size_t most =
        (platform::xpc::UnixSocketConnection::kMaxQueuedBytes + kSocketSlack) / platform::xpc::encodeFrame(push).size();
    std::size_t largestBacklog = 0;
    for (std::size_t i = 0; i <= most && !refusals->any(); ++i) {
        connection->sendEvent(push, onError);
        // Sampled after each push, so the highest backlog seen can be held against the cap.
        largestBacklog = std::max(largestBacklog, connection->queuedBytes());
    }
    // The message in flight may fail first, as the connection ends.
    EXPECT_TRUE(refusals->any("peer is not reading"));
    EXPECT_LE(largestBacklog, platform::xpc::UnixSocketConnection::kMaxQueuedBytes);
    EXPECT_EQ(log.count("XPC: dropped peer: it does not read"), 1u);
    platform::xpc::FrameRead read;
    do {
        read = stalled.read();  // what the socket held, then the end
    } while (read.status == platform::xpc::FrameStatus::Ok);
    EXPECT_EQ(read.status, platform::xpc::FrameStatus::Closed);
    // The connection winds down on its own threads, so the test polls for the end and only then
    // expects an empty queue.
    EXPECT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return connection->finished(); }, kLimit));
    EXPECT_EQ(connection->queuedBytes(), 0u);
}

// Reaches the same cap through replies instead of pushes: the peer keeps asking and never reads an
// answer.
TEST_F(Transport, AnAppThatDoesNotReadItsRepliesIsDisconnectedOnceItsBacklogIsFull) {
    RawPeer stalled(socketPath);
    // Unknown-method errors carry the id back: about 1 KB of reply per request.
    const std::string request = platform::xpc::encodeFrame({{"id", std::string(1000, 'i')}, {"method", "x"}});
    const std::size_t most =
        (platform::xpc::UnixSocketConnection::kMaxQueuedBytes + kSocketSlack) / request.size();
    std::string burst;
    for (int i = 0; i < 100; ++i) burst += request;
    // The daemon stops reading once it hangs up; then sending fails.
    for (std::size_t sent = 0; sent <= 2 * most && stalled.send(burst); sent += 100) {
    }
    EXPECT_TRUE(log.waitFor("XPC: dropped peer: it does not read", 1, kLimit));
    EXPECT_TRUE(waitForNoActiveConnection());
}

// A listener whose policy this test program does not satisfy.
class RefusedPeer : public ServiceRig {
protected:
    // Skips the rig's own start, because each case starts a service with a policy of its own.
    void SetUp() override {}
};

TEST_F(RefusedPeer, IsClosedUnreadAndNeverReachesTheService) {
    // Each case spoils one condition of a policy that would otherwise admit this program, so the
    // refusal can be put down to that condition.
    const struct {
        const char* name;
        void (*change)(platform::xpc::PeerPolicy&);
    } cases[] = {
        {"another executable", [](platform::xpc::PeerPolicy& p) { p.allowedExecutables = {"/opt/other/app"}; }},
        {"executable not owned by the required user", [](platform::xpc::PeerPolicy& p) { p.executableOwner += 1; }},
        {"user not allowed", [](platform::xpc::PeerPolicy& p) { p.allowedUids = {::geteuid() + 1}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::xpc::PeerPolicy policy = selfPolicy();
        c.change(policy);
        startService(policy);
        // The log is shared by all the cases, so the refusal is counted as one more than before
        // and not as a fixed number.
        const auto refusalsBefore = log.count(
            "requirement: anchor apple generic and certificate leaf[subject.OU] = \"V4RNTEAM01\"");
        // Queued while no app is connected. Replaying it to the refused peer would empty the list,
        // which must still hold one entry below.
        service->notifyOrBuffer("notify_to_user", "kept for the real app", true);

        RawPeer peer(socketPath);
        ASSERT_TRUE(peer.connected());  // the kernel completes the connect; the check follows
        // The result is ignored because the daemon may have hung up already.
        peer.send(platform::xpc::encodeFrame({{"id", 1}, {"method", "getFdaStatusWithReply:"}}));
        EXPECT_TRUE(peer.hungUp());

        EXPECT_TRUE(handlers->calls().empty());
        EXPECT_FALSE(service->hasActiveConnection());
        EXPECT_EQ(service->pendingNotifications().size(), 1u);  // no replay to a refused peer
        EXPECT_EQ(log.count("XPC: accepted validated client connection"), 0u);
        EXPECT_EQ(log.count(
                      "requirement: anchor apple generic and certificate leaf[subject.OU] = \"V4RNTEAM01\""),
                  refusalsBefore + 1);
        // Ends this case's service before the next one listens on the same socket path.
        service.reset();
    }
}

// Here the client does the checking. First a live listener is held to the wrong user id, then the
// right user id is paired with a path where nobody listens; the error texts must tell the two
// apart.
TEST_F(Transport, TheAppRefusesAListenerThatIsNotTheDaemonsUser) {
    std::string error;
    EXPECT_EQ(platform::xpc::XpcClient::connect({socketPath, ::geteuid() + 1}, &error), nullptr);
    EXPECT_NE(error.find("not the daemon"), std::string::npos) << error;
    EXPECT_EQ(platform::xpc::XpcClient::connect({root.at("/private/var/run/nothing-here"), ::geteuid()}, &error),
              nullptr);
    EXPECT_NE(error.find("connect"), std::string::npos) << error;
}

// A wrong path must cost a failed start and not somebody's data: resume() returns false and the
// file keeps its content.
TEST(Listener, NeverReplacesAFileThatIsNotASocket) {
    zeph::testing::TempRoot root;
    const std::string path = root.writeFile("/private/var/run/com.varn.security.xpc", "precious");
    platform::xpc::UnixSocketListener listener(path, selfPolicy());
    EXPECT_FALSE(listener.resume());
    EXPECT_EQ(root.readFile("/private/var/run/com.varn.security.xpc"), "precious");
}

TEST(Listener, ReplacesAStaleSocketAndRemovesItsOwnOnStop) {
    zeph::testing::TempRoot root;
    const std::string path = root.at("/private/var/run/com.varn.security.xpc");
    {
        platform::xpc::UnixSocketListener stale(path, selfPolicy());
        ASSERT_TRUE(stale.resume());
    }
    // Leaving the scope destroyed the first listener, which must have taken its socket file with
    // it.
    EXPECT_FALSE(std::filesystem::exists(path));
    int leftover = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // bind() creates the file and closing the descriptor does not delete it. A later bind() to
    // that path would fail with EADDRINUSE unless the listener removes the file first.
    ASSERT_EQ(::bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(leftover);  // the file stays, as after a crash

    platform::xpc::UnixSocketListener listener(path, selfPolicy());
    ASSERT_TRUE(listener.resume());
    // Mode 0666, so the file itself keeps no user from connecting; who may stay is settled by the
    // peer policy after the connect.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_write);
}

}  // namespace
