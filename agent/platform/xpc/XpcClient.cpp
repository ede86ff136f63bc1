#include "platform/xpc/XpcClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/xpc/UnixSocketAddress.h"

namespace platform::xpc {

std::unique_ptr<XpcClient> XpcClient::connect(const Options& options, std::string* error) {
    auto fail = [&](std::string reason) -> std::unique_ptr<XpcClient> {
        if (error) *error = std::move(reason);
        return nullptr;
    };
    const std::optional<sockaddr_un> address = unixSocketAddress(options.socketPath);
    if (!address) return fail("socket path unusable");

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket: " + std::generic_category().message(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        const std::string reason = "connect: " + std::generic_category().message(errno);
        ::close(fd);
        return fail(reason);
    }
    ucred daemon{};
    socklen_t length = sizeof(daemon);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &daemon, &length) != 0 || length != sizeof(daemon) ||
        daemon.uid != options.daemonUid) {
        ::close(fd);
        return fail("the listening process is not the daemon (uid " + std::to_string(options.daemonUid) + ")");
    }
    return std::unique_ptr<XpcClient>(new XpcClient(fd, options.maxFrameBytes));
}

XpcClient::XpcClient(int socketFd, std::size_t maxFrameBytes)
    : fd_(socketFd), maxFrameBytes_(maxFrameBytes), reader_([this] { readLoop(); }) {}

XpcClient::~XpcClient() {
    close();
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
}

void XpcClient::close() { ::shutdown(fd_, SHUT_RDWR); }

void XpcClient::readLoop() {
    for (;;) {
        FrameRead read = readFrame(fd_, maxFrameBytes_);
        if (read.status != FrameStatus::Ok) break;
        nlohmann::json& message = read.message;
        std::lock_guard lock(mutex_);
        if (auto event = message.find("event"); event != message.end()) {
            events_.push_back(std::move(*event));
        } else if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
            auto call = waiting_.find(id->get<std::int64_t>());
            if (call == waiting_.end()) continue;  // the caller gave up on it
            Answer answer;
            if (auto reply = message.find("reply"); reply != message.end()) answer.reply = std::move(*reply);
            if (auto error = message.find("error"); error != message.end()) {
                answer.error = error->is_string() ? error->get<std::string>() : error->dump();
            }
            call->second = std::move(answer);
        }
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

std::optional<XpcClient::Answer> XpcClient::call(std::string_view method, nlohmann::json args,
                                                 std::chrono::milliseconds limit) {
    std::int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return std::nullopt;
        id = nextId_++;
        waiting_.emplace(id, std::nullopt);
    }
    const std::string frame = encodeFrame({{"id", id}, {"method", method}, {"args", std::move(args)}});
    bool sent = false;
    {
        std::lock_guard lock(writeMutex_);
        sent = sendAll(fd_, frame);
    }
    std::unique_lock lock(mutex_);
    if (sent) changed_.wait_for(lock, limit, [&] { return closed_ || waiting_.at(id).has_value(); });
    std::optional<Answer> answer = std::move(waiting_.at(id));
    waiting_.erase(id);
    return answer;
}

std::optional<nlohmann::json> XpcClient::nextEvent(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return closed_ || !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    nlohmann::json event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool XpcClient::waitUntilClosed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed_; });
}

bool XpcClient::connected() const {
    std::lock_guard lock(mutex_);
    return !closed_;
}

}  // namespace platform::xpc
