#include "platform/command/CommandExecutor.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

extern char** environ;

namespace platform {
namespace {

ShellCommandExecutor& shellExecutor() {
    static ShellCommandExecutor executor;
    return executor;
}

std::atomic<CommandExecutor*>& installed() {
    static std::atomic<CommandExecutor*> executor{&shellExecutor()};
    return executor;
}

// The shell and its commands start with every signal unblocked and at its default action: the
// daemon blocks its stop signals in all threads, and a command must not inherit that.
bool prepareSpawn(posix_spawnattr_t& attributes) {
    if (::posix_spawnattr_init(&attributes) != 0) return false;
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    return ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
           ::posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
           ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

}  // namespace

CommandExecution ShellCommandExecutor::run(const std::string& commandLine) {
    CommandExecution result{.started = false, .exitCode = 0, .output = {}};
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return result;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    const bool attributesReady = prepareSpawn(attributes);
    const bool actionsReady = ::posix_spawn_file_actions_init(&actions) == 0 &&
                              ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO) == 0;
    pid_t child = -1;
    bool spawned = false;
    if (attributesReady && actionsReady) {
        const char* argv[] = {"sh", "-c", commandLine.c_str(), nullptr};
        spawned = ::posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ) == 0;
    }
    if (actionsReady) ::posix_spawn_file_actions_destroy(&actions);
    if (attributesReady) ::posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (!spawned) {
        ::close(pipeEnds[0]);
        return result;
    }
    result.started = true;

    char piece[128];
    for (;;) {
        const ssize_t length = ::read(pipeEnds[0], piece, 127);
        if (length > 0) {
            result.output.append(piece, static_cast<std::size_t>(length));
        } else if (length == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        result.exitCode = -1;
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = 128 + WTERMSIG(status);
    } else {
        result.exitCode = -1;
    }
    return result;
}

CommandExecutor& commandExecutor() { return *installed().load(std::memory_order_acquire); }

ScopedCommandExecutor::ScopedCommandExecutor(CommandExecutor& executor)
    : previous_(installed().exchange(&executor, std::memory_order_acq_rel)) {}

ScopedCommandExecutor::~ScopedCommandExecutor() { installed().store(previous_, std::memory_order_release); }

}  // namespace platform
