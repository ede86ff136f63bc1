#include "notifier/AnswerSocket.h"
#include "platform/signal/AlternateSignalStack.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <iostream>

#include "log.h"
#include "platform/io/FileDescriptor.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/UnixSocketAddress.h"

namespace notifier_app {
namespace {

// As on the Mac, whose address holds 104 bytes of path: a longer path is cut to 103 characters.
constexpr std::size_t kMaxPathChars = 103;

}  // namespace

AnswerPeerCheck installedAppPeerCheck() {
    return [](int clientFd) { return platform::xpc::admitPeer(clientFd, platform::xpc::installedAppPeerPolicy()); };
}

AnswerSocket::AnswerSocket(std::string socketPath, AnswerPeerCheck peerCheck, std::size_t queueCapacity)
    : socketPath_(std::move(socketPath)), peerCheck_(std::move(peerCheck)), payloads_(queueCapacity) {
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakeFds_[0] = wakeFds_[1] = -1;
        std::perror("pipe");
    }
    server_ = std::thread([this] {
        const platform::AlternateSignalStack crashStack;
        run();
    });
}

AnswerSocket::~AnswerSocket() {
    stop();
    if (server_.joinable()) server_.join();
    for (int fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
    }
}

void AnswerSocket::post(std::string payload) {
    const auto pushed = payloads_.push(std::move(payload));
    if (pushed.dropped) {
        LOG_ERROR(LOGGER, "Unix socket answer queue full: oldest payload dropped ({} dropped so far)", pushed.totalDropped);
    }
}

void AnswerSocket::stop() {
    payloads_.close();
    if (wakeFds_[1] >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFds_[1], &wake, 1);
    }
}

void AnswerSocket::run() {
    while (auto payload = payloads_.pop()) {
        try {
            serveOne(*payload);
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "Unix socket answer failed: [{}]", e.what());
        }
    }
}

std::optional<int> AnswerSocket::acceptClient(int listenFd) {
    for (;;) {
        pollfd waits[2] = {{listenFd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        const nfds_t count = wakeFds_[0] >= 0 ? 2 : 1;
        if (::poll(waits, count, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("accept");
            return std::nullopt;
        }
        if (count == 2 && (waits[1].revents & POLLIN) != 0) return std::nullopt;  // stopped
        if ((waits[0].revents & POLLIN) == 0) continue;
        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) return client;
        std::perror("accept");  // retried
    }
}

void AnswerSocket::serveOne(const std::string& payload) {
    platform::FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        std::perror("socket");
        return;
    }
    const std::optional<sockaddr_un> address = platform::xpc::unixSocketAddress(socketPath_.substr(0, kMaxPathChars));
    if (!address) {
        LOG_ERROR(LOGGER, "Unix socket answer path unusable: [{}]", socketPath_);
        return;
    }
    ::unlink(socketPath_.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        std::perror("bind");
        return;
    }
    // Any local user may connect; the peer check decides who is served.
    if (::chmod(socketPath_.c_str(), 0777) != 0) {
        std::perror("chmod");
        return;
    }
    if (::listen(listener.get(), 5) != 0) {
        std::perror("listen");
        return;
    }
    LOG_INFO(LOGGER, "Waiting for client connections...");

    for (;;) {
        const std::optional<int> accepted = acceptClient(listener.get());
        if (!accepted) return;
        platform::FileDescriptor client(*accepted);
        if (!peerCheck_ || !peerCheck_(client.get())) {
            LOG_ERROR(LOGGER, "Unix socket client refused: it does not satisfy the app's code-signing requirement");
            continue;  // closed unserved; the next client may be the app
        }
        std::string bytes = payload;
        bytes.push_back('\0');
        if (::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
            std::perror("send");
        } else {
            std::cout << "Message sent through Unix socket2: " << payload << std::endl;
        }
        return;
    }
}

}  // namespace notifier_app
