#pragma once
// A client of the answer socket: connects (retrying until the socket exists) and reads until the
// daemon closes the connection.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace notifier_test {

class AnswerClient {
public:
    // Connects within `limit`; check connected().
    explicit AnswerClient(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return;
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~AnswerClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    AnswerClient(const AnswerClient&) = delete;
    AnswerClient& operator=(const AnswerClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Everything until the peer closes; nothing when it did not close within `limit`.
    std::optional<std::string> readAll(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
            if (n < 0) return std::nullopt;
            if (n == 0) return received;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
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
