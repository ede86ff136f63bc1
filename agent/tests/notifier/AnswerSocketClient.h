#pragma once
// A client of the answer socket: connects (retrying until the socket exists) and reads until the
// daemon closes the connection.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/io/FileDescriptor.h"
#include "platform/xpc/UnixSocketAddress.h"

namespace notifier_test {

class AnswerClient {
public:
    // Connects within `limit`; check connected().
    explicit AnswerClient(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const std::optional<sockaddr_un> address = platform::xpc::unixSocketAddress(path);
        if (!address) return;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            platform::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
                fd_ = std::move(fd);
                return;
            }
            fd.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool connected() const { return fd_.valid(); }

    // Everything until the peer closes; nothing when it did not close within `limit`.
    std::optional<std::string> readAll(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd wait{fd_.get(), POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_.get(), buffer, sizeof(buffer));
            if (n < 0) return std::nullopt;
            if (n == 0) return received;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    platform::FileDescriptor fd_;
};

}  // namespace notifier_test

namespace notifier_test {

// What one served client receives. A connection that lands on the previous payload's socket
// just before it closes is reset; such a client connects again.
inline std::optional<std::string> receiveAnswer(const std::string& path,
                                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        AnswerClient client(path, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!client.connected()) return std::nullopt;
        if (auto received = client.readAll()) return received;
    }
    return std::nullopt;
}

}  // namespace notifier_test
