#include "StuckListeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zeph::testing {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A listening socket on 127.0.0.1 with a free port.
int listenOnLoopback(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("listen failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Starts a connect to the port; true when it completes within `waitMs`.
bool connectCompletes(int port, int waitMs, int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    pollfd wait{fd, POLLOUT, 0};
    if (::poll(&wait, 1, waitMs) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

SilentListener::SilentListener() { fd_ = listenOnLoopback(64, port_); }

SilentListener::~SilentListener() { ::close(fd_); }

FullBacklogListener::FullBacklogListener() {
    fd_ = listenOnLoopback(0, port_);
    // The kernel holds backlog + 1 finished connections; a few more tries cover its rounding.
    for (int attempt = 0; attempt < 16 && !full_; ++attempt) {
        int fd = -1;
        const bool completed = connectCompletes(port_, 1000, fd);
        if (fd >= 0) fillers_.push_back(fd);
        full_ = !completed;
    }
}

FullBacklogListener::~FullBacklogListener() {
    for (const int fd : fillers_) ::close(fd);
    ::close(fd_);
}

}  // namespace zeph::testing
