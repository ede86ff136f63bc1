#include "platform/xpc/XpcFrame.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "coreUtility/BoundedJson.h"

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

constexpr std::size_t kHeaderBytes = 4;

std::uint64_t bodySize(const unsigned char* header) {
    return (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) | (std::uint64_t{header[2]} << 8) |
           std::uint64_t{header[3]};
}

FrameRead malformed(std::string problem) { return {FrameStatus::Malformed, {}, std::move(problem)}; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or -1.
int escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// `text` with every string escape of a lone surrogate written as U+FFFD; none when it has none.
// The parser refuses such an escape, though it is well-formed JSON whose meaning is one unusable
// character, not a broken message.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
    std::string out;
    bool replaced = false;
    bool inString = false;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\') continue;
        const int unit = escapedUnit(text, at);
        if (unit < 0) {
            ++at;  // any other escape: its second character is never a quote that ends the string
            continue;
        }
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const int next = high ? escapedUnit(text, at + 6) : -1;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            at += 11;  // a pair, kept
            continue;
        }
        if (high || (unit >= 0xDC00 && unit <= 0xDFFF)) {
            out.append(text.substr(copied, at - copied));
            out.append("\\ufffd");
            copied = at + 6;
            replaced = true;
        }
        at += 5;
    }
    if (!replaced) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// The size was checked against the limit already; the parser still gets it as its cap.
FrameRead decodeBody(std::string_view body, std::size_t maxBytes) {
    if (body.empty()) return malformed("empty frame");
    nlohmann::json message;
    boundedJson::Refusal refusal;
    const boundedJson::Limits limits{.maxBytes = maxBytes, .maxDepth = kMaxFrameDepth};
    if (!boundedJson::parse(body, limits, message, refusal)) {
        // The same length or shorter: the limit still holds.
        const std::optional<std::string> repaired =
            refusal.kind == boundedJson::Refusal::Kind::Invalid ? withLoneSurrogatesReplaced(body) : std::nullopt;
        if (!repaired || !boundedJson::parse(*repaired, limits, message, refusal)) return malformed(refusal.detail);
    }
    if (!message.is_object()) return malformed("not a JSON object");
    return {FrameStatus::Ok, std::move(message), {}};
}

}  // namespace

std::string encodeFrame(const nlohmann::json& message) {
    const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(kHeaderBytes + body.size());
    frame.push_back(static_cast<char>((size >> 24) & 0xFF));
    frame.push_back(static_cast<char>((size >> 16) & 0xFF));
    frame.push_back(static_cast<char>((size >> 8) & 0xFF));
    frame.push_back(static_cast<char>(size & 0xFF));
    frame += body;
    return frame;
}

FrameRead readFrame(int fd, std::size_t maxBytes) {
    std::array<unsigned char, kHeaderBytes> header{};
    switch (readExactly(fd, reinterpret_cast<char*>(header.data()), header.size())) {
        case ReadOutcome::Full: break;
        case ReadOutcome::EndOfStream: return {FrameStatus::Closed, {}, {}};
        case ReadOutcome::Partial: return malformed("stream ended inside a frame");
        case ReadOutcome::Error: return {FrameStatus::IoError, {}, {}};
    }
    const std::uint64_t size = bodySize(header.data());
    if (size > maxBytes) return {FrameStatus::TooLarge, {}, {}};
    if (size == 0) return malformed("empty frame");

    std::string body(static_cast<std::size_t>(size), '\0');
    switch (readExactly(fd, body.data(), body.size())) {
        case ReadOutcome::Full: break;
        case ReadOutcome::EndOfStream:
        case ReadOutcome::Partial: return malformed("stream ended inside a frame");
        case ReadOutcome::Error: return {FrameStatus::IoError, {}, {}};
    }
    return decodeBody(body, maxBytes);
}

void FrameDecoder::append(std::string_view bytes) {
    if (failure_) return;
    if (skipping_ > 0) {
        const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skipping_, bytes.size()));
        skipping_ -= dropped;
        bytes.remove_prefix(dropped);
    }
    if (consumed_ > 0) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    buffer_.append(bytes);
}

void FrameDecoder::skipBuffered() {
    const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skipping_, buffer_.size() - consumed_));
    skipping_ -= dropped;
    consumed_ += dropped;
}

std::optional<FrameRead> FrameDecoder::next() {
    if (failure_) return failure_;
    const std::string_view pending = std::string_view(buffer_).substr(consumed_);
    if (pending.size() < kHeaderBytes) return std::nullopt;
    const std::uint64_t size = bodySize(reinterpret_cast<const unsigned char*>(pending.data()));
    if (size > maxBytes_) {
        if (after_ == AfterBadFrame::endStream) {
            failure_ = FrameRead{FrameStatus::TooLarge, {}, {}};
            return failure_;
        }
        consumed_ += kHeaderBytes;
        skipping_ = size;
        skipBuffered();
        return FrameRead{FrameStatus::TooLarge, {}, {}};
    }
    if (pending.size() - kHeaderBytes < size) return std::nullopt;
    consumed_ += kHeaderBytes + static_cast<std::size_t>(size);
    FrameRead frame = decodeBody(pending.substr(kHeaderBytes, static_cast<std::size_t>(size)), maxBytes_);
    if (frame.status != FrameStatus::Ok && after_ == AfterBadFrame::endStream) {
        failure_ = frame;
        buffer_.clear();
        consumed_ = 0;
    }
    return frame;
}

FrameRead FrameDecoder::end() const {
    if (failure_) return *failure_;
    if (skipping_ > 0 || buffer_.size() > consumed_) return malformed("stream ended inside a frame");
    return {FrameStatus::Closed, {}, {}};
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
