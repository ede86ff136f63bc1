#pragma once
// The wire format of the XPC stand-in: each message is one JSON object preceded by its length as
// 4 bytes, big-endian. Requests are {"id","method","args"}, answers {"id","reply"} or
// {"id","error"}, pushes {"event":{...}}.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::xpc {

// Largest frame body either side accepts; a peer that announces more is dropped. Policy
// documents travel as pushes, so the limit leaves them ample room.
inline constexpr std::size_t kMaxFrameBytes = 4 * 1024 * 1024;

// The frame for one message. Text that is not valid UTF-8 is replaced, never thrown on.
std::string encodeFrame(const nlohmann::json& message);

enum class FrameStatus {
    Ok,         // `message` holds one JSON object
    Closed,     // the peer closed the stream at a frame boundary
    TooLarge,   // the announced length is over the limit; nothing of the body was read
    Malformed,  // empty body, not JSON, not an object, or the stream ended inside a frame
    IoError,    // the socket failed
};

struct FrameRead {
    FrameStatus status = FrameStatus::IoError;
    nlohmann::json message;
};

// Reads exactly one frame from a blocking stream socket; never reads past it and never holds
// more than `maxBytes` of body.
FrameRead readFrame(int fd, std::size_t maxBytes = kMaxFrameBytes);

// Sends every byte (retrying short writes); never raises SIGPIPE. False when the socket failed.
bool sendAll(int fd, std::string_view bytes);

}  // namespace platform::xpc
