// The wire format over a real socket pair and through the decoder the daemon reads with: round
// trips, the length limit, broken frames, and a replay of outside JSON cut and damaged.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FileText.h"
#include "coreUtility/BoundedJson.h"
#include "platform/xpc/XpcFrame.h"

namespace {

using platform::xpc::FrameDecoder;
using platform::xpc::FrameRead;
using platform::xpc::FrameStatus;

std::string header(std::uint32_t size) {
    return {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
            static_cast<char>(size)};
}

std::string framed(const std::string& body) { return header(static_cast<std::uint32_t>(body.size())) + body; }

// Everything the decoder makes of `stream` fed in pieces of `piece` bytes: the frames up to the
// first error, then that error or what the end of the stream means.
std::vector<FrameRead> decodeInPieces(const std::string& stream, std::size_t piece,
                                      std::size_t maxBytes = platform::xpc::kMaxFrameBytes) {
    FrameDecoder decoder(maxBytes);
    std::vector<FrameRead> out;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        decoder.append(std::string_view(stream).substr(at, piece));
        while (auto frame = decoder.next()) {
            out.push_back(std::move(*frame));
            if (out.back().status != FrameStatus::Ok) return out;
        }
    }
    out.push_back(decoder.end());
    return out;
}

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

TEST(FrameDecoder, FramesComeOutWhateverPiecesTheBytesArriveIn) {
    const nlohmann::json request = {{"id", 7}, {"method", "pingWithReply:"}, {"args", nullptr}};
    const nlohmann::json push = {{"event", {{"selector", "stopApp:"}, {"args", {"VARN App will be stopped now"}}}}};
    const std::string stream = platform::xpc::encodeFrame(request) + platform::xpc::encodeFrame(push);
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        SCOPED_TRACE(piece);
        const auto frames = decodeInPieces(stream, piece);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].message, request);
        EXPECT_EQ(frames[1].message, push);
        EXPECT_EQ(frames[2].status, FrameStatus::Closed);
    }
}

TEST(FrameDecoder, TheFirstBrokenFrameEndsTheStream) {
    const std::string good = platform::xpc::encodeFrame({{"id", 1}});
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* name;
        std::string stream;
        FrameStatus status;
        std::string problem;
    } cases[] = {
        {"over the limit, known from the header alone",
         header(static_cast<std::uint32_t>(platform::xpc::kMaxFrameBytes + 1)), FrameStatus::TooLarge, ""},
        {"empty body", header(0), FrameStatus::Malformed, "empty frame"},
        {"not an object", framed("[1,2]"), FrameStatus::Malformed, "not a JSON object"},
        {"not JSON", framed("{\"id\":"), FrameStatus::Malformed, ""},
        {"nested too deep", framed("{\"id\":" + deep + "}"), FrameStatus::Malformed, "nested deeper than 64 levels"},
        {"nested at the cap", framed(std::string(63, '[') + "{}" + std::string(63, ']')), FrameStatus::Malformed,
         "not a JSON object"},
        {"ends inside the header", good + std::string("\0\0", 2), FrameStatus::Malformed, "stream ended inside a frame"},
        {"ends inside the body", good + header(10) + "{}", FrameStatus::Malformed, "stream ended inside a frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder decoder;
        decoder.append(c.stream);
        FrameRead last;
        while (auto frame = decoder.next()) {
            last = std::move(*frame);
            if (last.status != FrameStatus::Ok) break;
        }
        const bool brokenFrame = last.status != FrameStatus::Ok && last.status != FrameStatus::IoError;
        if (!brokenFrame) last = decoder.end();
        EXPECT_EQ(last.status, c.status);
        if (!c.problem.empty()) {
            EXPECT_EQ(last.problem, c.problem);
        }
        if (!brokenFrame) continue;
        // Nothing after a broken frame is decoded.
        decoder.append(good);
        const auto after = decoder.next();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->status, c.status);
    }
}

// The app's end goes on after a bad frame: an oversized body is skipped without being held,
// whatever pieces it comes in, and the next frame is read.
TEST(FrameDecoder, SkippingBadFramesReadsTheNextOne) {
    const std::string good = platform::xpc::encodeFrame({{"id", 1}});
    const std::string stream = framed(std::string(100, 'x')) + framed("{\"a\":") + framed("[1]") + good;
    for (std::size_t piece = 1; piece <= stream.size(); piece += 7) {
        SCOPED_TRACE(piece);
        FrameDecoder decoder(64, platform::xpc::AfterBadFrame::skipFrame);
        std::vector<FrameStatus> seen;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            decoder.append(std::string_view(stream).substr(at, piece));
            while (auto frame = decoder.next()) seen.push_back(frame->status);
        }
        EXPECT_EQ(seen, (std::vector<FrameStatus>{FrameStatus::TooLarge, FrameStatus::Malformed, FrameStatus::Malformed,
                                                  FrameStatus::Ok}));
        EXPECT_EQ(decoder.end().status, FrameStatus::Closed);
    }
    FrameDecoder cut(64, platform::xpc::AfterBadFrame::skipFrame);
    cut.append(framed(std::string(100, 'x')).substr(0, 50));
    EXPECT_EQ(cut.next()->status, FrameStatus::TooLarge);
    EXPECT_EQ(cut.end().status, FrameStatus::Malformed);  // the stream ended inside the skipped body
}

// A string escape of a lone surrogate reads as U+FFFD; pairs, escaped backslashes and text
// outside strings stay as they are.
TEST(FrameDecoder, ALoneSurrogateEscapeReadsAsAReplacementCharacter) {
    const struct {
        std::string body;
        std::string text;  // UTF-8
    } rows[] = {
        {R"({"t":"a\ud800b"})", "a\xEF\xBF\xBD" "b"},
        {R"({"t":"\udfff"})", "\xEF\xBF\xBD"},
        {R"({"t":"\ud800\ud800"})", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"({"t":"\ud83d\ude00\ud83d"})", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {R"({"t":"\\ud800","u":"\"\ud800"})", "\\ud800"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        FrameDecoder decoder;
        decoder.append(framed(row.body));
        const auto frame = decoder.next();
        ASSERT_TRUE(frame.has_value());
        ASSERT_EQ(frame->status, FrameStatus::Ok) << frame->problem;
        EXPECT_EQ(frame->message["t"].get<std::string>(), row.text);
    }
}

// The corpus of outside JSON as frame bodies, cut anywhere, with wrong lengths, flipped bytes and
// deep nestings, fed in random pieces to the decoder and through a socket to the blocking reader:
// frames or a clean error, never a crash.
TEST(FrameDecoder, CorpusReplay) {
    std::vector<std::string> bodies = zeph::testing::readEveryFileIn(ZEPH_JSON_CORPUS_DIR);
    ASSERT_FALSE(bodies.empty());
    std::mt19937 random(20261216);
    std::vector<std::string> streams;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& body : bodies) {
        const std::string frame = framed(body);
        streams.push_back(frame);
        streams.push_back(frame + frame);
        streams.push_back(framed("{\"id\":" + deep + ",\"body\":" + body + "}"));
        for (int round = 0; round < 100; ++round) {
            std::string stream = frame + frame;
            const std::size_t at = random() % stream.size();
            switch (round % 5) {
                case 0: stream.resize(at); break;  // cut
                case 1: stream[at] = static_cast<char>(random() % 256); break;  // flipped byte
                case 2: stream.replace(0, 4, header(static_cast<std::uint32_t>(random()))); break;  // any length
                case 3: stream.replace(0, 4, header(static_cast<std::uint32_t>(body.size() + random() % 9) - 4)); break;
                case 4: stream.insert(4 + random() % body.size(), std::string(random() % 5000, "[{"[random() % 2])); break;
            }
            streams.push_back(std::move(stream));
        }
    }
    const auto clean = [](const FrameRead& read) {
        switch (read.status) {
            case FrameStatus::Ok:
                return read.message.is_object() &&
                       boundedJson::nestingDepth(read.message.dump(), false, 1000) <= platform::xpc::kMaxFrameDepth;
            case FrameStatus::Malformed: return !read.problem.empty() && read.message.is_null();
            case FrameStatus::TooLarge:
            case FrameStatus::Closed: return read.message.is_null();
            case FrameStatus::IoError: return false;
        }
        return false;
    };
    for (const std::string& stream : streams) {
        const auto pieces = decodeInPieces(stream, 1 + random() % 64, 4096);
        ASSERT_FALSE(pieces.empty());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_TRUE(clean(pieces[i]));
            EXPECT_EQ(pieces[i].status == FrameStatus::Ok, i + 1 < pieces.size());
        }
        // The same from a socket: the blocking reader agrees frame by frame.
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::jthread writer([&] {
            platform::xpc::sendAll(pair[0], stream);
            ::shutdown(pair[0], SHUT_WR);
        });
        for (const FrameRead& expected : pieces) {
            const FrameRead read = platform::xpc::readFrame(pair[1], 4096);
            EXPECT_EQ(read.status, expected.status);
            EXPECT_EQ(read.message, expected.message);
            if (read.status != FrameStatus::Ok) break;
        }
        ::shutdown(pair[1], SHUT_RD);  // unblocks a writer stuck on what was left unread
        writer.join();
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

}  // namespace
