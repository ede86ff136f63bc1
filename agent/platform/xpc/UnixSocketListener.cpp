#include "platform/xpc/UnixSocketListener.h"
#include "platform/signal/AlternateSignalStack.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/xpc/UnixSocketAddress.h"

namespace platform::xpc {
namespace {

std::string lastError() { return std::generic_category().message(errno); }

}  // namespace

UnixSocketListener::UnixSocketListener(std::string socketPath, PeerPolicy policy, std::size_t maxFrameBytes)
    : socketPath_(std::move(socketPath)), policy_(std::move(policy)), maxFrameBytes_(maxFrameBytes) {}

UnixSocketListener::~UnixSocketListener() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
    }
    if (acceptThread_.joinable()) {
        acceptThread_.request_stop();
        acceptThread_.join();
    }
    for (Served& served : served_) served.connection->invalidate();
    served_.clear();  // joins every connection thread
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (bound_) ::unlink(socketPath_.c_str());
}

void UnixSocketListener::setDelegate(Delegate delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

bool UnixSocketListener::resume() {
    std::lock_guard lock(mutex_);
    if (resumed_) return listenFd_ >= 0;
    resumed_ = true;
    if (!bindAndListen()) {
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        LOG_ERROR(LOGGER, "XPC: eventfd failed: {}", lastError());
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    acceptThread_ = std::jthread([this](std::stop_token stop) {
        const AlternateSignalStack crashStack;
        acceptLoop(stop);
    });
    return true;
}

bool UnixSocketListener::bindAndListen() {
    const std::optional<sockaddr_un> address = unixSocketAddress(socketPath_);
    if (!address) {
        LOG_ERROR(LOGGER, "XPC: socket path unusable: [{}]", socketPath_);
        return false;
    }

    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(socketPath_).parent_path(), ignored);
    struct stat existing{};
    if (::lstat(socketPath_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            LOG_ERROR(LOGGER, "XPC: [{}] exists and is not a socket; not replacing it", socketPath_);
            return false;
        }
        ::unlink(socketPath_.c_str());
    }

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        LOG_ERROR(LOGGER, "XPC: socket failed: {}", lastError());
        return false;
    }
    // Accepted sockets inherit it: credentials come with every piece read, from the first byte on.
    const int on = 1;
    if (::setsockopt(listenFd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        LOG_ERROR(LOGGER, "XPC: SO_PASSCRED failed: {}", lastError());
        return false;
    }
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        LOG_ERROR(LOGGER, "XPC: bind [{}] failed: {}", socketPath_, lastError());
        return false;
    }
    bound_ = true;
    if (::chmod(socketPath_.c_str(), 0666) != 0 || ::listen(listenFd_, SOMAXCONN) != 0) {
        LOG_ERROR(LOGGER, "XPC: listen on [{}] failed: {}", socketPath_, lastError());
        return false;
    }
    return true;
}

void UnixSocketListener::acceptLoop(std::stop_token stop) {
    try {
        while (!stop.stop_requested()) {
            pollfd watched[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                LOG_ERROR(LOGGER, "XPC: poll failed: {}", lastError());
                return;
            }
            if (watched[1].revents != 0) return;
            if ((watched[0].revents & POLLIN) == 0) continue;

            const int socketFd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (socketFd < 0) {
                // Out of descriptors or memory: wait a little instead of spinning.
                if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
                    !pause(std::chrono::milliseconds(100))) {
                    return;
                }
                continue;
            }
            reapFinished();
            acceptOne(socketFd);
        }
    } catch (const std::exception& error) {
        LOG_ERROR(LOGGER, "XPC: listener stopped: {}", error.what());
    }
}

void UnixSocketListener::acceptOne(int socketFd) {
    const int on = 1;
    if (::setsockopt(socketFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        LOG_ERROR(LOGGER, "XPC: SO_PASSCRED failed: {}", lastError());
        ::close(socketFd);
        return;
    }
    const std::optional<PeerProcess> peer = admittedPeer(socketFd, policy_);
    if (!peer) {
        ::close(socketFd);
        return;
    }
    auto connection = std::make_shared<UnixSocketConnection>(socketFd, SenderCheck(policy_, *peer), maxFrameBytes_);
    Delegate delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    bool accepted = false;
    try {
        accepted = delegate && delegate(connection);
    } catch (const std::exception& error) {
        LOG_ERROR(LOGGER, "XPC: listener delegate failed: {}", error.what());
    } catch (...) {
        LOG_ERROR(LOGGER, "XPC: listener delegate failed");
    }
    // A refused connection is still served, so that it ends the way every connection ends.
    if (!accepted) connection->invalidate();
    served_.push_back({connection, std::jthread([connection] {
                           const AlternateSignalStack crashStack;
                           connection->serve();
                       })});
}

void UnixSocketListener::reapFinished() {
    std::erase_if(served_, [](const Served& served) { return served.connection->finished(); });
}

bool UnixSocketListener::pause(std::chrono::milliseconds period) {
    pollfd wake{wakeFd_, POLLIN, 0};
    return ::poll(&wake, 1, static_cast<int>(period.count())) == 0;
}

std::string socketPathForMachService(std::string_view machServiceName) {
    if (machServiceName == kVarnSecurityXpcService) return zeph::paths::resolve(zeph::paths::kXpcServiceSocket);
    return {};
}

std::unique_ptr<XpcListener> makeMachServiceListener(std::string_view machServiceName) {
    std::string path = socketPathForMachService(machServiceName);
    if (path.empty()) return nullptr;
    return std::make_unique<UnixSocketListener>(std::move(path), installedAppPeerPolicy());
}

}  // namespace platform::xpc
