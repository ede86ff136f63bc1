#include "FakeDaemonLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/xpc/XpcFrame.h"

namespace xpc = platform::xpc;

FakeDaemonLink::FakeDaemonLink(std::string socketPath) : path_(std::move(socketPath)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    openListener();
    thread_ = std::thread([this] { run(); });
}

FakeDaemonLink::~FakeDaemonLink() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    if (clientFd_ >= 0) ::close(clientFd_);
    if (listenFd_ >= 0) ::close(listenFd_);
    ::unlink(path_.c_str());
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void FakeDaemonLink::openListener() {
    ::unlink(path_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path_.size() >= sizeof(address.sun_path)) throw std::runtime_error("fake daemon: bad socket");
    std::memcpy(address.sun_path, path_.data(), path_.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        throw std::runtime_error("fake daemon: cannot listen");
    }
    listenFd_ = fd;
}

void FakeDaemonLink::enqueue(std::function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
}

void FakeDaemonLink::post(std::function<void()> command) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    enqueue([command = std::move(command), done] {
        command();
        done->set_value();
    });
    finished.wait();
}

void FakeDaemonLink::answer(const std::string& selector, nlohmann::json reply) {
    std::lock_guard lock(mutex_);
    scripts_[selector] = {Script::Kind::Reply, std::move(reply)};
}

void FakeDaemonLink::fail(const std::string& selector, const std::string& error) {
    std::lock_guard lock(mutex_);
    scripts_[selector] = {Script::Kind::Error, error};
}

void FakeDaemonLink::stayQuiet(const std::string& selector) {
    std::lock_guard lock(mutex_);
    scripts_[selector] = {Script::Kind::Quiet, nullptr};
}

void FakeDaemonLink::push(const nlohmann::json& event) { sendRaw(xpc::encodeFrame({{"event", event}})); }

std::string FakeDaemonLink::framed(const std::string& body) {
    const auto size = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)} +
           body;
}

void FakeDaemonLink::sendRaw(std::string bytes) {
    enqueue([this, bytes = std::move(bytes)] { write(bytes); });
}

void FakeDaemonLink::dropClient() {
    post([this] { closeClient(); });
}

void FakeDaemonLink::stopListening() {
    post([this] {
        closeClient();
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    });
}

void FakeDaemonLink::listen() {
    post([this] {
        if (listenFd_ < 0) openListener();
    });
}

int FakeDaemonLink::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool FakeDaemonLink::waitForConnections(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return connections_ >= count; });
}

bool FakeDaemonLink::waitUntilNoClient(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !clientConnected_; });
}

std::vector<nlohmann::json> FakeDaemonLink::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeDaemonLink::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FakeDaemonLink::write(const std::string& bytes) {
    if (clientFd_ >= 0) (void)xpc::sendAll(clientFd_, bytes);
}

void FakeDaemonLink::closeClient() {
    if (clientFd_ < 0) return;
    ::close(clientFd_);
    clientFd_ = -1;
    decoder_.reset();
    std::lock_guard lock(mutex_);
    clientConnected_ = false;
    changed_.notify_all();
}

void FakeDaemonLink::readClient() {
    char buffer[65536];
    const ssize_t got = ::recv(clientFd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        closeClient();
        return;
    }
    if (got < 0) return;
    decoder_->append(std::string_view(buffer, static_cast<std::size_t>(got)));
    while (std::optional<xpc::FrameRead> frame = decoder_->next()) {
        if (frame->status != xpc::FrameStatus::Ok) {
            closeClient();
            return;
        }
        const nlohmann::json& request = frame->message;
        const std::string method = request.value("method", "");
        std::optional<Script> script;
        {
            std::lock_guard lock(mutex_);
            // The ping is the app's admission check, not one of its requests.
            if (method != "pingWithReply:") requests_.push_back({{"method", method}, {"args", request.value("args", nlohmann::json())}});
            if (auto found = scripts_.find(method); found != scripts_.end()) script = found->second;
            changed_.notify_all();
        }
        const nlohmann::json id = request.value("id", nlohmann::json());
        if (!script && method == "pingWithReply:") {
            write(xpc::encodeFrame({{"id", id}, {"reply", nlohmann::json::array({"com.varn.security xpc/1"})}}));
        } else if (!script) {
            write(xpc::encodeFrame({{"id", id}, {"error", "unknown method: " + method}}));
        } else if (script->kind == Script::Kind::Reply) {
            write(xpc::encodeFrame({{"id", id}, {"reply", script->value}}));
        } else if (script->kind == Script::Kind::Error) {
            write(xpc::encodeFrame({{"id", id}, {"error", script->value}}));
        }
    }
}

void FakeDaemonLink::run() {
    for (;;) {
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {clientFd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof(drain)) > 0) {
            }
            std::deque<std::function<void()>> commands;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                commands.swap(commands_);
            }
            for (auto& command : commands) command();
            continue;  // the descriptors may have changed
        }
        if (listenFd_ >= 0 && fds[1].revents != 0) {
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0 && refusing_.load()) {
                ::close(client);
                std::lock_guard lock(mutex_);
                ++connections_;
                changed_.notify_all();
            } else if (client >= 0) {
                closeClient();
                clientFd_ = client;
                decoder_.emplace();
                std::lock_guard lock(mutex_);
                ++connections_;
                clientConnected_ = true;
                changed_.notify_all();
            }
        }
        if (clientFd_ >= 0 && fds[2].revents != 0) readClient();
    }
}
