#include "platform/xpc/XpcConnection.h"

#include <utility>

namespace platform::xpc {

XpcReply::XpcReply(nlohmann::json id, Send send) : id_(std::move(id)), send_(std::move(send)) {}

XpcReply::XpcReply(XpcReply&& other) noexcept
    : id_(std::move(other.id_)), send_(std::move(other.send_)), answered_(other.answered_) {
    other.answered_ = true;  // the moved-from reply must not answer again
}

XpcReply::~XpcReply() {
    if (answered_) return;
    try {
        fail("no reply");
    } catch (...) {
        // A destructor never throws; the peer then sees the connection end instead.
    }
}

void XpcReply::reply(nlohmann::json value) { answer({{"id", id_}, {"reply", std::move(value)}}); }

void XpcReply::fail(const std::string& error) { answer({{"id", id_}, {"error", error}}); }

void XpcReply::answer(nlohmann::json frame) {
    if (answered_) return;
    answered_ = true;
    if (send_) send_(std::move(frame));
}

}  // namespace platform::xpc
