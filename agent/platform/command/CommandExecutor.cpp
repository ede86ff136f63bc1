#include "platform/command/CommandExecutor.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/command/SpawnAttributes.h"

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

}  // namespace

CommandExecution ShellCommandExecutor::run(const std::string& commandLine) {
    CommandExecution result{.started = false, .exitCode = 0, .output = {}, .waitStatus = {}};
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return result;

    const CleanSignalSpawnAttributes attributes;
    posix_spawn_file_actions_t actions;
    const bool actionsReady = ::posix_spawn_file_actions_init(&actions) == 0 &&
                              ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO) == 0;
    pid_t child = -1;
    bool spawned = false;
    if (attributes.ready() && actionsReady) {
        const char* argv[] = {"sh", "-c", commandLine.c_str(), nullptr};
        spawned = ::posix_spawn(&child, "/bin/sh", &actions, attributes.get(), const_cast<char* const*>(argv), environ) == 0;
    }
    if (actionsReady) ::posix_spawn_file_actions_destroy(&actions);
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
    result.waitStatus = waited < 0 ? -1 : status;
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
