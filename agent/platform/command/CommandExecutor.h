#pragma once
// Runs one command line through the system shell and captures its standard output. Every command
// of the daemon goes through the executor installed here, so tests replace it process-wide with
// a recording fake (`ScopedCommandExecutor`).

#include <optional>
#include <string>

namespace platform {

struct CommandExecution {
    bool started = true;   // false: the shell could not be started
    int exitCode = 0;      // the shell's exit status; 128 + N when signal N ended it
    std::string output;    // everything written to standard output
    // The raw status word of the wait (exit status 1 is 256). Unset when no fake scripted it;
    // the recording executor then derives it from `exitCode`.
    std::optional<int> waitStatus;
};

class CommandExecutor {
public:
    virtual ~CommandExecutor() = default;
    // Blocks until the command ends.
    virtual CommandExecution run(const std::string& commandLine) = 0;
};

// `/bin/sh -c <line>` with standard output on a pipe, read in pieces of at most 127 bytes.
class ShellCommandExecutor final : public CommandExecutor {
public:
    CommandExecution run(const std::string& commandLine) override;
};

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
