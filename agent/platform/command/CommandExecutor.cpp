#include "platform/command/CommandExecutor.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string_view>
#include <chrono>
#include <vector>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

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

// The shell's exit status for a command it cannot find.
constexpr int kCommandNotFound = 127;

// Tools of the Mac that the daemon's command lines name and a Linux machine lacks.
constexpr std::string_view kMacOnlyTools[] = {"dscl", "dscacheutil"};

bool isWordEdge(char c) { return c == ' ' || c == '\t' || c == ';' || c == '|' || c == '&' || c == '(' || c == ')' || c == '/'; }

// Whether `line` names `tool` as a word of its own (also as the last part of a path).
bool namesTool(std::string_view line, std::string_view tool) {
    for (std::size_t at = line.find(tool); at != std::string_view::npos; at = line.find(tool, at + 1)) {
        const std::size_t end = at + tool.size();
        if ((at == 0 || isWordEdge(line[at - 1])) && (end == line.size() || (isWordEdge(line[end]) && line[end] != '/'))) {
            return true;
        }
    }
    return false;
}

// The first Mac-only tool `line` names that this machine does not have, reported on stderr once
// per tool and process (a shell would print its own error at every run); empty when none.
std::string_view missingMacTool(std::string_view line) {
    static std::mutex mutex;
    static std::set<std::string_view> reported;
    for (const std::string_view tool : kMacOnlyTools) {
        if (!namesTool(line, tool)) continue;
        if (::access(("/usr/bin/" + std::string(tool)).c_str(), X_OK) == 0) continue;
        std::lock_guard lock(mutex);
        if (reported.insert(tool).second) {
            const std::string text = "zeph: " + std::string(tool) +
                                     " is a macOS tool this machine does not have; commands that use it are not run\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        }
        return tool;
    }
    return {};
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

std::string programOnSearchPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* searchPath = std::getenv("PATH");
    const std::string folders = searchPath != nullptr ? searchPath : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = end > start ? folders.substr(start, end - start) : std::string(".");
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

namespace {

// A child that changes its identity or limits cannot be made by posix_spawn: everything it needs
// is prepared here, and after the fork it makes only async-signal-safe calls. As with the spawn
// attributes, every signal is unblocked and at its default action. The child's process group is
// its own, so a kill at a limit reaches whatever it starts.
pid_t forkLimitedChild(const ProgramRun& program, const std::string& file, std::vector<char*>& argv, int input,
                       int output, int& error) {
    const pid_t child = ::fork();
    if (child < 0) {
        error = errno;
        return -1;
    }
    if (child > 0) return child;

    ::setpgid(0, 0);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0) ::_exit(127);
    // Nothing of the daemon's beyond the standard three: its log files are not the program's.
    if (::close_range(3, ~0U, 0) != 0) ::_exit(127);
    if (program.addressSpaceBytes != 0) {
        const rlimit memory{static_cast<rlim_t>(program.addressSpaceBytes), static_cast<rlim_t>(program.addressSpaceBytes)};
        if (::setrlimit(RLIMIT_AS, &memory) != 0) ::_exit(127);
    }
    if (program.runAs) {
        // Groups first: once the user is changed, the groups can no longer be.
        if (::setgroups(0, nullptr) != 0 && ::geteuid() == 0) ::_exit(127);
        if (::setgid(program.runAs->gid) != 0 || ::setuid(program.runAs->uid) != 0) ::_exit(127);
        // A program that could take root back would make the change pointless.
        if (program.runAs->uid != 0 && ::setuid(0) == 0) ::_exit(127);
    }
    ::execve(file.c_str(), argv.data(), environ);
    ::_exit(127);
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
    if (program.runAs || program.addressSpaceBytes != 0) {
        const std::string file = programOnSearchPath(program.argv.front());
        const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (file.empty()) {
            spawnError = ENOENT;
        } else if (input >= 0) {
            child = forkLimitedChild(program, file, argv, input, pipeEnds[1], spawnError);
            if (child > 0) spawnError = 0;
        }
        if (input >= 0) ::close(input);
    } else if (attributes.ready() && actionsReady) {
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
    if (const std::string_view tool = missingMacTool(commandLine); !tool.empty()) {
        // What the shell answers for a command it cannot find, without its error on our stderr.
        CommandExecution missing;
        missing.exitCode = kCommandNotFound;
        missing.waitStatus = kCommandNotFound << 8;
        return missing;
    }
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
