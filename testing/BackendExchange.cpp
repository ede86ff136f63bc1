#include "BackendExchange.h"

#include <strings.h>

namespace zeph::testing {

namespace {

std::optional<std::string> firstMatch(const HeaderList& list, std::string_view name) {
    for (const auto& [key, value] : list) {
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return firstMatch(headers, name); }

std::optional<std::string> RecordedRequest::param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) return value;
    }
    return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

Reply Reply::text(int status, std::string body) {
    Reply reply = json(status, std::move(body));
    reply.contentType = "text/plain";
    return reply;
}

Reply Reply::file(std::string path, std::string contentType) {
    Reply reply;
    reply.bodyFile = std::move(path);
    reply.contentType = std::move(contentType);
    return reply;
}

Reply Reply::pattern(size_t bytes, std::string contentType) {
    Reply reply;
    reply.patternBytes = bytes;
    reply.contentType = std::move(contentType);
    return reply;
}

Reply Reply::stalled() {
    Reply reply;
    reply.stall = true;
    return reply;
}

Reply Reply::dropped() {
    Reply reply;
    reply.closeWithoutAnswer = true;
    return reply;
}

Reply& Reply::withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::withDelay(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

Reply& Reply::cutAfter(size_t bytes) {
    cutAfterBytes = bytes;
    return *this;
}

Reply& Reply::dripping(std::chrono::milliseconds pause, size_t pieceBytes) {
    dripPause = pause;
    dripBytes = pieceBytes == 0 ? 1 : pieceBytes;
    return *this;
}

Reply& Reply::withoutLength() {
    undeclaredLength = true;
    return *this;
}

char patternByte(size_t offset) { return static_cast<char>('a' + offset % 26); }

std::string patternBody(size_t bytes) {
    std::string body(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) body[i] = patternByte(i);
    return body;
}

}  // namespace zeph::testing
