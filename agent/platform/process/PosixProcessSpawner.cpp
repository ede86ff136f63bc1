#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/command/SpawnAttributes.h"
#include "platform/command/ToolPaths.h"
#include "platform/process/ProcessSpawner.h"

extern char** environ;

namespace platform {

namespace {

pid_t waitRetrying(pid_t child, int& status, int options) {
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, options);
    } while (waited < 0 && errno == EINTR);
    return waited;
}

}  // namespace

SpawnResult PosixProcessSpawner::spawn(const std::string& program, const std::vector<std::string>& argv) {
    // The daemon blocks its stop signals in every thread; a child must not inherit that mask.
    const CleanSignalSpawnAttributes attributes;
    if (!attributes.ready()) return {-1, EINVAL};
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, program.c_str(), nullptr, attributes.get(), arguments.data(), environ);
    if (error != 0) return {-1, error};
    return {child, 0};
}

void PosixProcessSpawner::wait(pid_t child) {
    int status = 0;
    (void)waitRetrying(child, status, 0);
}

SpawnResult PosixProcessSpawner::forkShell(const std::string& commandLine) {
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    const char* argv[] = {"sh", "-c", commandLine.c_str(), nullptr};
    sigset_t none;
    sigemptyset(&none);
    const pid_t child = ::fork();
    if (child < 0) return {-1, errno};
    if (child == 0) {
        // A group of its own, so `kill` reaches every program of the pipeline.
        ::setpgid(0, 0);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            if (devNull > STDERR_FILENO) ::close(devNull);
        }
        ::execv(tools::kShell, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    // Also from this side, so a `kill` right after the fork finds the group (an error only
    // means the child has done it or exec'd already).
    (void)::setpgid(child, child);
    return {child, 0};
}

ChildPoll PosixProcessSpawner::poll(pid_t child) {
    int status = 0;
    const pid_t waited = waitRetrying(child, status, WNOHANG);
    if (waited == 0) return {};
    if (waited < 0) {
        if (errno == ECHILD) return {ChildPoll::State::NoChild, 0, ECHILD};
        return {ChildPoll::State::WaitFailed, 0, errno};
    }
    if (WIFEXITED(status)) return {ChildPoll::State::Exited, WEXITSTATUS(status), 0};
    return {ChildPoll::State::Signalled, 0, 0};
}

void PosixProcessSpawner::kill(pid_t child) {
    // The child's group when it leads one (a forked shell), else the child alone.
    if (::kill(-child, SIGKILL) != 0) ::kill(child, SIGKILL);
    wait(child);
}

ProcessSpawner& processSpawner() {
    static PosixProcessSpawner instance;
    return instance;
}

}  // namespace platform
