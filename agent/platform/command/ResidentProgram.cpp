/*
 * Starts a helper under another identity and exchanges text with it over one socket pair that
 * serves as both its standard input and output. The parent prepares everything that allocates,
 * then forks; the child strips what it inherited, step by step, and executes the program. Requests
 * go out through `send`, and `readUntilLine` collects output in `buffered_` until the closing line
 * appears, keeping any surplus for the next call. The destructor closes the channel, then kills
 * and reaps the child.
 */
#include "platform/command/ResidentProgram.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace platform {
namespace {

// All the helper sees of an environment: where the system's programs are.
constexpr const char* kCleanEnvironment[] = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C.UTF-8", nullptr};

// Gives poll at most one second at a time: 2500 ms left yields 1000, and a deadline already past
// yields 0. The cap also keeps the value within int.
int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1000));
}

// After the fork only async-signal-safe calls; every failure ends the child with 127 before the
// program runs.
[[noreturn]] void becomeProgram(const ResidentProgramStart& how, const std::string& file, char* const* argv, int channel,
                                int nothing, pid_t daemon) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // An ignored signal stays ignored across exec, so each is put back to its default. The result
    // goes unchecked because SIGKILL and SIGSTOP cannot be changed.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2 lack the close-on-exec flag, so they survive exec. This must precede
    // close_range, which closes the originals.
    if (::dup2(channel, STDIN_FILENO) < 0 || ::dup2(channel, STDOUT_FILENO) < 0 || ::dup2(nothing, STDERR_FILENO) < 0)
        ::_exit(127);
    if (::close_range(3, ~0U, 0) != 0) ::_exit(127);
    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0) ::_exit(127);
    if (how.addressSpaceBytes != 0) {
        // Soft and hard limit are equal, so the helper cannot raise its own limit once it has lost
        // root.
        const rlimit memory{static_cast<rlim_t>(how.addressSpaceBytes), static_cast<rlim_t>(how.addressSpaceBytes)};
        if (::setrlimit(RLIMIT_AS, &memory) != 0) ::_exit(127);
    }
    // Only a privileged process may change its groups, so a failure here is fatal only when
    // running as root.
    if (::setgroups(0, nullptr) != 0 && ::geteuid() == 0) ::_exit(127);
    // The group goes first: after setuid the process would no longer have the right to change it.
    if (::setgid(how.runAs.gid) != 0 || ::setuid(how.runAs.uid) != 0) ::_exit(127);
    // Proves the drop is permanent: if root can be regained, the program is not run.
    if (::setuid(0) == 0) ::_exit(127);
    // Set after the change of user, which clears both. The death signal ends the helper with the
    // daemon (it would otherwise wait on its input for ever); the daemon may already be gone.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(127);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) ::_exit(127);
    if (::getppid() != daemon) ::_exit(127);
    ::execve(file.c_str(), argv, const_cast<char* const*>(kCleanEnvironment));
    ::_exit(127);
}

}  // namespace

std::unique_ptr<ResidentProgram> ResidentProgram::start(const ResidentProgramStart& how, StartFailure& failure) {
    // The early returns below that set no reason of their own report this one.
    failure = StartFailure::System;
    // A default ProgramIdentity has uid 0, so a caller that forgets `runAs` is refused too.
    if (how.argv.empty() || how.runAs.uid == 0) {
        failure = StartFailure::Refused;
        return nullptr;
    }
    const std::string file = programOnSearchPath(how.argv.front());
    if (file.empty()) {
        failure = StartFailure::Missing;
        return nullptr;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    FileDescriptor ours(ends[0]);
    FileDescriptor theirs(ends[1]);
    FileDescriptor nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!nothing.valid()) return nullptr;
    // Built before the fork, since the child may not allocate. The pointers refer to the strings
    // in `how.argv`, which must stay unchanged until the fork.
    std::vector<char*> argv;
    argv.reserve(how.argv.size() + 1);
    for (const auto& argument : how.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t daemon = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return nullptr;
    if (child == 0) becomeProgram(how, file, argv.data(), theirs.get(), nothing.get(), daemon);
    // Reports only that the fork worked. If the child fails before or at exec, it exits with 127
    // and the caller sees the channel end. The parent's copy of `theirs` closes on return, so that
    // end can be noticed.
    failure = StartFailure::None;
    return std::unique_ptr<ResidentProgram>(new ResidentProgram(child, std::move(ours), how.runAs));
}

ResidentProgram::ResidentProgram(pid_t pid, FileDescriptor channel, ProgramIdentity identity)
    : pid_(pid), channel_(std::move(channel)), identity_(identity) {}

ResidentProgram::~ResidentProgram() {
    channel_.reset();
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Until it is reaped the child keeps its pid, so the kill above cannot hit an unrelated
    // process.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool ResidentProgram::send(std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a write to a closed channel into an error instead of SIGPIPE. The
        // socket may take only part of the text, hence the loop.
        const ssize_t sent = ::send(channel_.get(), text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Buffered output is searched before the deadline is looked at, so an answer that has already
// arrived is returned even when time is up. On any result but Answered, the partial output stays
// in `buffered_` and a later read would start with it.
ResidentProgram::ReadEnd ResidentProgram::readUntilLine(std::string_view endLine,
                                                        std::chrono::steady_clock::time_point deadline, std::size_t cap,
                                                        std::string& answer) {
    std::size_t searchedUpTo = 0;
    char piece[4096];
    for (;;) {
        // A line of its own: at the start of the output or after a line break, and ended by one.
        for (std::size_t at = buffered_.find(endLine, searchedUpTo); at != std::string::npos;
             at = buffered_.find(endLine, at + 1)) {
            const std::size_t after = at + endLine.size();
            // Without the byte after the match it is still open whether the line ends here, so
            // more must be read first.
            if (after >= buffered_.size()) break;
            if ((at == 0 || buffered_[at - 1] == '\n') && buffered_[after] == '\n') {
                answer.assign(buffered_, 0, at);
                buffered_.erase(0, after + 1);
                return ReadEnd::Answered;
            }
        }
        // Steps back far enough to find an end line split between reads. With "END" and "ab\nEND"
        // buffered, the search resumes at 6 - 3 - 1 = 2; once "\n" arrives, the match at 3 is
        // found and the answer is "ab\n".
        searchedUpTo = buffered_.size() > endLine.size() ? buffered_.size() - endLine.size() - 1 : 0;
        // Checked only after the search, so a complete answer is returned even if it is longer
        // than the cap.
        if (buffered_.size() > cap) return ReadEnd::Capped;
        pollfd readable{.fd = channel_.get(), .events = POLLIN, .revents = 0};
        const int ready = ::poll(&readable, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ReadEnd::Ended;
        if (ready == 0) {
            // A poll that returns nothing may just have used up its one-second slice; only a
            // passed deadline is a timeout.
            if (millisecondsLeft(deadline) == 0) return ReadEnd::TimedOut;
            continue;
        }
        const ssize_t length = ::recv(channel_.get(), piece, sizeof piece, 0);
        if (length > 0) {
            buffered_.append(piece, static_cast<std::size_t>(length));
        } else if (length == 0 || errno != EINTR) {
            return ReadEnd::Ended;
        }
    }
}

}  // namespace platform
