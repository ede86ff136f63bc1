/*
 * Gives the tests a way to capture what is printed and to play the other side of the socket.
 * CapturedStdout swaps descriptor 1 for a temporary file and reads it back on restore.
 * SocketClient and PeriodicSignal each do their work on a thread of their own that their
 * destructor joins, so neither outlives its object. connectTo and listenAt make a single attempt;
 * the retrying is left to SocketClient::run.
 */
#include "SenderTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zirevire::testing {
namespace {

// Longer than the sender's five-second wait, and shared by connecting and reading.
constexpr auto kClientLimit = std::chrono::seconds(10);

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

CapturedStdout::CapturedStdout() {
    char pattern[] = "/tmp/zirevire-stdout-XXXXXX";
    captureFd_ = ::mkstemp(pattern);
    // The file stays usable through its descriptor after the unlink below, and vanishes once that
    // is closed.
    if (captureFd_ < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(pattern);
    // Text buffered earlier must reach the real output, or it would land in the capture.
    std::fflush(stdout);
    savedFd_ = ::dup(STDOUT_FILENO);
    if (savedFd_ < 0 || ::dup2(captureFd_, STDOUT_FILENO) < 0) throw std::runtime_error("dup failed");
}

CapturedStdout::~CapturedStdout() {
    restore();
    if (captureFd_ >= 0) ::close(captureFd_);
}

void CapturedStdout::restore() {
    // savedFd_ doubles as the "still capturing" flag, so the destructor can call this again after
    // text() without effect.
    if (savedFd_ < 0) return;
    // Flushed while descriptor 1 still points at the file, so buffered text is captured too.
    std::fflush(stdout);
    ::dup2(savedFd_, STDOUT_FILENO);
    ::close(savedFd_);
    savedFd_ = -1;
    ::lseek(captureFd_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(captureFd_, buffer, sizeof(buffer))) > 0) captured_.append(buffer, static_cast<size_t>(n));
}

std::string CapturedStdout::text() {
    restore();
    return captured_;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // "a\nb" gives "a" and "<unterminated>b", so a missing final newline fails a comparison. Empty
    // text gives no lines.
    if (start != text.size()) lines.push_back("<unterminated>" + text.substr(start));
    return lines;
}

int connectTo(const std::string& path) {
    sockaddr_un address;
    if (!fillAddress(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int listenAt(const std::string& path) {
    sockaddr_un address;
    if (!fillAddress(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 5) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The thread starts in the initializer list and uses the other members at once, so thread_ must
// stay the last one declared.
SocketClient::SocketClient(std::string path, Mode mode)
    : path_(std::move(path)), mode_(mode), thread_([this] { run(); }) {}

SocketClient::~SocketClient() {
    if (thread_.joinable()) thread_.join();
}

SocketClient::Result SocketClient::finish() {
    if (thread_.joinable()) thread_.join();
    // The client thread fills result_ without a lock; the join is what makes reading it here
    // sound.
    return result_;
}

void SocketClient::run() {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + kClientLimit;
    int fd = -1;
    // Refused until the server listens (the path may hold a stale file or an unbound socket).
    while ((fd = connectTo(path_)) < 0) {
        // Gives up with connected still false.
        if (steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(milliseconds(2));
    }
    result_.connected = true;
    if (mode_ == Mode::ReadToEnd) {
        for (;;) {
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            pollfd readable{fd, POLLIN, 0};
            // A timeout or poll error leaves reachedEnd false but keeps what was received so far.
            if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n <= 0) {
                // Zero means the peer closed the stream; a negative count is an error.
                result_.reachedEnd = n == 0;
                break;
            }
            result_.received.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
}

PeriodicSignal::PeriodicSignal(pthread_t target, int signal, int periodMs)
    : thread_([this, target, signal, periodMs] {
          while (!stop_.load()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
              // Checked again because the stop may have been requested during the sleep.
              if (!stop_.load()) ::pthread_kill(target, signal);
          }
      }) {}

PeriodicSignal::~PeriodicSignal() {
    stop_.store(true);
    // May take up to one period, until the sleep ends.
    thread_.join();
}

}  // namespace zirevire::testing
