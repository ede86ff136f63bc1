#include "XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zeph::testing {

namespace {

void stopAndReap(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {  // up to 2 s for a clean exit, then SIGKILL
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        ::usleep(20'000);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::optional<XvfbDisplay> XvfbDisplay::start(const std::string& screen, std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // The write end must survive exec: Xvfb writes the display number to it.
        const int writeEnd = ::dup(fds[1]);
        const std::string fd = std::to_string(writeEnd);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fds[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        char c = 0;
        const ssize_t got = ::read(fds[0], &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        stopAndReap(pid);
        return std::nullopt;
    }
    return XvfbDisplay(pid, ":" + number);
}

XvfbDisplay::XvfbDisplay(XvfbDisplay&& other) noexcept : pid_(other.pid_), name_(std::move(other.name_)) { other.pid_ = -1; }

XvfbDisplay::~XvfbDisplay() { stopAndReap(pid_); }

}  // namespace zeph::testing
