#pragma once
// Runs one command line through the system shell, or one program directly from an argument
// vector, and captures its standard output. Every command of the daemon goes through the executor
// installed here, so tests replace it process-wide with a recording fake (`ScopedCommandExecutor`).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CommandExecution {
    bool started = true;   // false: the shell could not be started
    int exitCode = 0;      // the shell's exit status; 128 + N when signal N ended it
    std::string output;    // everything written to standard output
    // The raw status word of the wait (exit status 1 is 256). Unset when no fake scripted it;
    // the recording executor then derives it from `exitCode`.
    std::optional<int> waitStatus;
};

// How a direct run of a program ended.
struct ProgramExecution {
    bool started = true;          // false: the pipe or the process could not be made
    bool programMissing = false;  // (not started) no program of that name on the search path
    bool timedOut = false;        // killed at its time limit
    bool outputCapped = false;    // killed when its output passed the cap
    int exitCode = 0;             // the exit status; 128 + N when signal N ended it
    std::string output;           // everything written to standard output, up to the cap
};

// The user and group a program runs as, without supplementary groups.
struct ProgramIdentity {
    unsigned uid = 0;
    unsigned gid = 0;
    bool operator==(const ProgramIdentity&) const = default;
};

// A program started without a shell: every argument reaches it unchanged, standard input is
// /dev/null. Past the time limit or the output cap the child is killed and reaped.
struct ProgramRun {
    std::vector<std::string> argv{};  // argv[0] is looked up on the search path
    std::chrono::milliseconds timeLimit{30000};
    std::size_t outputCap = 1024 * 1024;
    // When set, the child gives up the daemon's identity for this one before the program starts;
    // a child that cannot change identity does not run the program (exit status 127).
    std::optional<ProgramIdentity> runAs{};
    // When not 0, the child's address space is limited to this many bytes.
    std::uint64_t addressSpaceBytes = 0;
};

class CommandExecutor {
public:
    virtual ~CommandExecutor() = default;
    // Blocks until the command ends.
    virtual CommandExecution run(const std::string& commandLine) = 0;
    // Blocks until the program ends, or until it is killed at a limit.
    virtual ProgramExecution runProgram(const ProgramRun& program) = 0;
};

// `/bin/sh -c <line>`, or the program through posix_spawnp, with standard output on a pipe read
// in pieces of at most 127 bytes. A line naming a macOS tool this machine lacks (dscl,
// dscacheutil) is not run: it ends with the shell's status for a missing command (127), and the
// tool is named once on stderr.
class ShellCommandExecutor final : public CommandExecutor {
public:
    CommandExecution run(const std::string& commandLine) override;
    ProgramExecution runProgram(const ProgramRun& program) override;
};

// The first executable of `name` on the search path (a name with a slash as it stands); empty when
// there is none.
std::string programOnSearchPath(const std::string& name);

// The executor in force: the shell executor unless a test installed another.
CommandExecutor& commandExecutor();

// Installs an executor for the life of the guard and puts the previous one back afterwards.
// Install before the threads that run commands start; the executor must outlive the guard.
class ScopedCommandExecutor {
public:
    explicit ScopedCommandExecutor(CommandExecutor& executor);
    ~ScopedCommandExecutor();
    ScopedCommandExecutor(const ScopedCommandExecutor&) = delete;
    ScopedCommandExecutor& operator=(const ScopedCommandExecutor&) = delete;

private:
    CommandExecutor* previous_;
};

}  // namespace platform
