// The wire format over a real socket pair: round trips, the length limit and broken frames.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/xpc/XpcFrame.h"

namespace {

using platform::xpc::FrameStatus;

class SocketPair : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    void TearDown() override {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void send(const std::string& bytes) { ASSERT_TRUE(platform::xpc::sendAll(fds[0], bytes)); }
    void closeWriter() {
        ::close(fds[0]);
        fds[0] = -1;
    }
    static std::string header(std::uint32_t size) {
        return {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                static_cast<char>(size)};
    }

    int fds[2] = {-1, -1};
};

TEST_F(SocketPair, FramesRoundTripInOrderWithABigEndianLength) {
    const nlohmann::json request = {{"id", 7}, {"method", "pingWithReply:"}, {"args", nullptr}};
    const nlohmann::json push = {{"event", {{"selector", "stopApp:"}, {"args", {"VARN App will be stopped now"}}}}};
    const std::string frame = platform::xpc::encodeFrame(request);
    const std::string body = request.dump();
    EXPECT_EQ(frame, header(static_cast<std::uint32_t>(body.size())) + body);

    send(frame + platform::xpc::encodeFrame(push));
    const auto first = platform::xpc::readFrame(fds[1]);
    const auto second = platform::xpc::readFrame(fds[1]);
    ASSERT_EQ(first.status, FrameStatus::Ok);
    ASSERT_EQ(second.status, FrameStatus::Ok);
    EXPECT_EQ(first.message, request);
    EXPECT_EQ(second.message, push);

    closeWriter();
    EXPECT_EQ(platform::xpc::readFrame(fds[1]).status, FrameStatus::Closed);
}

TEST_F(SocketPair, AFrameAtTheLimitIsReadAndOneByteMoreIsRefusedUnread) {
    const std::size_t limit = 64;
    nlohmann::json atLimit = {{"t", ""}};
    atLimit["t"] = std::string(limit - atLimit.dump().size(), 'x');
    ASSERT_EQ(atLimit.dump().size(), limit);
    send(platform::xpc::encodeFrame(atLimit));
    const auto read = platform::xpc::readFrame(fds[1], limit);
    ASSERT_EQ(read.status, FrameStatus::Ok);
    EXPECT_EQ(read.message, atLimit);

    // The body after an oversize header stays in the socket: nothing of it was taken.
    send(header(limit + 1) + "{}");
    EXPECT_EQ(platform::xpc::readFrame(fds[1], limit).status, FrameStatus::TooLarge);
    char rest[8] = {};
    EXPECT_EQ(::recv(fds[1], rest, sizeof(rest), MSG_DONTWAIT), 2);
}

TEST_F(SocketPair, BrokenFramesAreMalformed) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty body", header(0)},
        {"not JSON", header(9) + "not json!"},
        {"JSON but not an object", header(7) + "[1,2,3]"},
        {"invalid UTF-8 inside a string", header(8) + "{\"a\":\"\xff\"}"},
        {"stream ends inside the body", header(50) + "{\"id\":1"},
        {"stream ends inside the header", std::string("\0\0", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_TRUE(platform::xpc::sendAll(pair[0], c.bytes));
        ::close(pair[0]);
        EXPECT_EQ(platform::xpc::readFrame(pair[1]).status, FrameStatus::Malformed);
        ::close(pair[1]);
    }
}

TEST_F(SocketPair, TextThatIsNotUtf8IsReplacedWhenEncoded) {
    send(platform::xpc::encodeFrame({{"msg", std::string("ok\xff")}}));
    const auto read = platform::xpc::readFrame(fds[1]);
    ASSERT_EQ(read.status, FrameStatus::Ok);
    EXPECT_EQ(read.message["msg"], "ok\xEF\xBF\xBD");
}

TEST_F(SocketPair, WritingToAClosedPeerFailsWithoutSignal) {
    ::close(fds[1]);
    fds[1] = -1;
    // SIGPIPE would end the test program here.
    EXPECT_FALSE(platform::xpc::sendAll(fds[0], platform::xpc::encodeFrame({{"id", 1}})));
}

}  // namespace
