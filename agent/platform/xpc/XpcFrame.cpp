#include "platform/xpc/XpcFrame.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace platform::xpc {
namespace {

enum class ReadOutcome { Full, EndOfStream, Partial, Error };

// Fills the buffer completely unless the stream ends or fails first.
ReadOutcome readExactly(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::recv(fd, buffer + done, size - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) return done == 0 ? ReadOutcome::EndOfStream : ReadOutcome::Partial;
        if (errno == EINTR) continue;
        return ReadOutcome::Error;
    }
    return ReadOutcome::Full;
}

}  // namespace

std::string encodeFrame(const nlohmann::json& message) {
    const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    frame.push_back(static_cast<char>((size >> 24) & 0xFF));
    frame.push_back(static_cast<char>((size >> 16) & 0xFF));
    frame.push_back(static_cast<char>((size >> 8) & 0xFF));
    frame.push_back(static_cast<char>(size & 0xFF));
    frame += body;
    return frame;
}

FrameRead readFrame(int fd, std::size_t maxBytes) {
    std::array<unsigned char, 4> header{};
    switch (readExactly(fd, reinterpret_cast<char*>(header.data()), header.size())) {
        case ReadOutcome::Full: break;
        case ReadOutcome::EndOfStream: return {FrameStatus::Closed, {}};
        case ReadOutcome::Partial: return {FrameStatus::Malformed, {}};
        case ReadOutcome::Error: return {FrameStatus::IoError, {}};
    }
    const std::uint64_t size = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                               (std::uint64_t{header[2]} << 8) | std::uint64_t{header[3]};
    if (size > maxBytes) return {FrameStatus::TooLarge, {}};
    if (size == 0) return {FrameStatus::Malformed, {}};

    std::string body(static_cast<std::size_t>(size), '\0');
    switch (readExactly(fd, body.data(), body.size())) {
        case ReadOutcome::Full: break;
        case ReadOutcome::EndOfStream:
        case ReadOutcome::Partial: return {FrameStatus::Malformed, {}};
        case ReadOutcome::Error: return {FrameStatus::IoError, {}};
    }
    nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    if (!message.is_object()) return {FrameStatus::Malformed, {}};
    return {FrameStatus::Ok, std::move(message)};
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace platform::xpc
