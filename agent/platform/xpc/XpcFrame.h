#pragma once
// The wire format of the XPC stand-in: each message is one JSON object preceded by its length as
// 4 bytes, big-endian. Requests are {"id","method","args"}, answers {"id","reply"} or
// {"id","error"}, pushes {"event":{"selector","args"}}. The selectors are those of
// UnixSocket/VarnProtocols.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::xpc {

// Largest frame body either side accepts; a peer that announces more is dropped. Policy
// documents travel as pushes, so the limit leaves them ample room.
inline constexpr std::size_t kMaxFrameBytes = 4 * 1024 * 1024;
// Deepest nesting of a frame's JSON; a request is a few levels deep.
inline constexpr std::size_t kMaxFrameDepth = 64;

// The frame for one message. Text that is not valid UTF-8 is replaced, never thrown on.
std::string encodeFrame(const nlohmann::json& message);

enum class FrameStatus {
    Ok,         // `message` holds one JSON object
    Closed,     // the peer closed the stream at a frame boundary
    TooLarge,   // the announced length is over the limit; nothing of the body was read
    Malformed,  // empty body, not JSON, nested too deep, not an object, or the stream ended inside a frame
    IoError,    // the socket failed
};

struct FrameRead {
    FrameStatus status = FrameStatus::IoError;
    nlohmann::json message;
    std::string problem;  // why a frame is Malformed; never quotes the frame
};

// What a decoder does after a frame whose length was read but whose body cannot be used (over
// the limit, not JSON, not an object): end the stream for good, or report that frame and go on
// with the next one (its body is skipped without being held).
enum class AfterBadFrame { endStream, skipFrame };

// Turns the bytes of a stream, in whatever pieces they arrive, into frames. Holds at most one
// frame's body plus the piece being read. A string escape of a lone UTF-16 surrogate ("\ud800")
// reads as U+FFFD.
class FrameDecoder {
public:
    explicit FrameDecoder(std::size_t maxBytes = kMaxFrameBytes, AfterBadFrame after = AfterBadFrame::endStream)
        : maxBytes_(maxBytes), after_(after) {}

    void append(std::string_view bytes);
    // The next whole frame (Ok, TooLarge or Malformed); nothing while its bytes are still missing.
    std::optional<FrameRead> next();
    // What the end of the stream means now: Closed between frames, Malformed inside one.
    FrameRead end() const;

private:
    void skipBuffered();

    const std::size_t maxBytes_;
    const AfterBadFrame after_;
    std::uint64_t skipping_ = 0;  // body bytes of a refused frame still to be dropped
    std::string buffer_;
    std::size_t consumed_ = 0;  // bytes at the front of buffer_ already decoded
    std::optional<FrameRead> failure_;
};

// Reads exactly one frame from a blocking stream socket; never reads past it and never holds
// more than `maxBytes` of body.
FrameRead readFrame(int fd, std::size_t maxBytes = kMaxFrameBytes);

// Sends every byte (retrying short writes); never raises SIGPIPE. False when the socket failed.
bool sendAll(int fd, std::string_view bytes);

}  // namespace platform::xpc
