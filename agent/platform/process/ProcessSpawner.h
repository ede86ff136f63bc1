#pragma once
// Starting child processes that the caller waits for itself: a program from an argument vector
// (no shell), or a shell pipeline whose only answer is its exit status, polled without blocking.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct SpawnResult {
    pid_t pid = -1;
    int error = 0;  // the error number of a failed start; 0 when started
};

// What a non-blocking wait found.
struct ChildPoll {
    enum class State { Running, Exited, Signalled, NoChild, WaitFailed };
    State state = State::Running;
    int exitCode = 0;  // (Exited)
    int error = 0;     // (WaitFailed) the error number
};

class ProcessSpawner {
public:
    virtual ~ProcessSpawner() = default;

    // posix_spawn of `program` with `argv` in the daemon's environment, every signal unblocked;
    // the child is not waited for.
    virtual SpawnResult spawn(const std::string& program, const std::vector<std::string>& argv) = 0;

    // Blocks until the child has ended and is reaped (waitpid, no options).
    virtual void wait(pid_t child) = 0;

    // Forks a child that runs `sh -c <commandLine>` in a process group of its own, with its
    // standard output and error on /dev/null; it ends with status 127 when the shell cannot be run.
    virtual SpawnResult forkShell(const std::string& commandLine) = 0;

    // waitpid with WNOHANG.
    virtual ChildPoll poll(pid_t child) = 0;

    // SIGKILL to the child's process group (every program of a forked shell's pipeline), or to the
    // child alone when it leads none; then waits for the child.
    virtual void kill(pid_t child) = 0;
};

// The machine's.
class PosixProcessSpawner final : public ProcessSpawner {
public:
    SpawnResult spawn(const std::string& program, const std::vector<std::string>& argv) override;
    void wait(pid_t child) override;
    SpawnResult forkShell(const std::string& commandLine) override;
    ChildPoll poll(pid_t child) override;
    void kill(pid_t child) override;
};

// The daemon's instance.
ProcessSpawner& processSpawner();

}  // namespace platform
