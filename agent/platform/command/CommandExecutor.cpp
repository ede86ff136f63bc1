#include "platform/command/CommandExecutor.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>
#include <cerrno>
#include <csignal>

#include "platform/command/SpawnAttributes.h"
#include "platform/command/ToolPaths.h"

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

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The raw wait status of the child, or -1 when it could not be waited for.
int reapStatus(pid_t child) {
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited < 0 ? -1 : status;
}

int reap(pid_t child) {
    const int status = reapStatus(child);
    return status < 0 ? -1 : exitCodeOf(status);
}

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1000));
}

}  // namespace

ProgramExecution ShellCommandExecutor::runProgram(const ProgramRun& program) {
    ProgramExecution result;
    result.started = false;
    if (program.argv.empty()) return result;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return result;

    // A process group of its own, so that a kill at a limit also ends whatever it started.
    const CleanSignalSpawnAttributes attributes(POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    const bool actionsReady = ::posix_spawn_file_actions_init(&actions) == 0 &&
                              ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                              ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO) == 0;
    std::vector<char*> argv;
    argv.reserve(program.argv.size() + 1);
    for (const auto& argument : program.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    int spawnError = EINVAL;
    if (attributes.ready() && actionsReady) {
        spawnError = ::posix_spawnp(&child, argv[0], &actions, attributes.get(), argv.data(), environ);
    }
    if (actionsReady) ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawnError != 0) {
        ::close(pipeEnds[0]);
        result.programMissing = spawnError == ENOENT;
        return result;
    }
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() + program.timeLimit;
    bool killed = false;
    auto kill = [&](bool& reason) {
        reason = true;
        killed = true;
        ::kill(-child, SIGKILL);
    };
    char piece[128];
    while (!killed) {
        pollfd readable{.fd = pipeEnds[0], .events = POLLIN, .revents = 0};
        const int ready = ::poll(&readable, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (millisecondsLeft(deadline) == 0) kill(result.timedOut);
            continue;
        }
        const ssize_t length = ::read(pipeEnds[0], piece, 127);
        if (length > 0) {
            result.output.append(piece, static_cast<std::size_t>(length));
            if (result.output.size() > program.outputCap) kill(result.outputCapped);
        } else if (length == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);

    // The output is closed; the program may still linger until the deadline.
    while (!killed) {
        int status = 0;
        const pid_t waited = ::waitpid(child, &status, WNOHANG);
        if (waited == child) {
            result.exitCode = exitCodeOf(status);
            return result;
        }
        if (waited < 0 && errno != EINTR) {
            result.exitCode = -1;
            return result;
        }
        if (millisecondsLeft(deadline) == 0) {
            kill(result.timedOut);
        } else {
            ::poll(nullptr, 0, std::min(10, millisecondsLeft(deadline)));
        }
    }
    if (result.outputCapped) result.output.resize(program.outputCap);
    result.exitCode = reap(child);
    return result;
}

CommandExecution ShellCommandExecutor::run(const std::string& commandLine) {
    CommandExecution result;
    result.started = false;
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
        spawned = ::posix_spawn(&child, tools::kShell, &actions, attributes.get(), const_cast<char* const*>(argv), environ) == 0;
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

    result.waitStatus = reapStatus(child);
    result.exitCode = *result.waitStatus < 0 ? -1 : exitCodeOf(*result.waitStatus);
    return result;
}

CommandExecutor& commandExecutor() { return *installed().load(std::memory_order_acquire); }

ScopedCommandExecutor::ScopedCommandExecutor(CommandExecutor& executor)
    : previous_(installed().exchange(&executor, std::memory_order_acq_rel)) {}

ScopedCommandExecutor::~ScopedCommandExecutor() { installed().store(previous_, std::memory_order_release); }

}  // namespace platform
