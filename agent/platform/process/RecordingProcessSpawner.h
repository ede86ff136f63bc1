#pragma once
// A spawner that starts nothing: it records every call and answers from a script. Spawns and
// shell children get pids counting up from 4242; a shell child ends as scripted (by default at
// the first poll, with status 0).

#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process/ProcessSpawner.h"

namespace platform {

class RecordingProcessSpawner final : public ProcessSpawner {
public:
    struct Spawn {
        std::string program;
        std::vector<std::string> argv;
    };

    // How the next shell child behaves; once the script is empty, children exit 0 at once.
    struct ShellOutcome {
        int forkError = 0;                    // non-zero: the fork fails with this error number
        int pollsRunning = 0;                 // polls answered Running before the end
        ChildPoll end{ChildPoll::State::Exited, 0, 0};
        bool hang = false;                    // Running at every poll
        std::string throwWhat;                // not empty: forkShell throws std::runtime_error with this text
    };

    SpawnResult spawn(const std::string& program, const std::vector<std::string>& argv) override;
    void wait(pid_t child) override;
    SpawnResult forkShell(const std::string& commandLine) override;
    ChildPoll poll(pid_t child) override;
    void kill(pid_t child) override;

    // Every later spawn fails with this error number (0: spawns succeed again).
    void failSpawns(int error);
    void queueShellOutcome(ShellOutcome outcome);

    std::vector<Spawn> spawns() const;
    std::vector<pid_t> waited() const;
    std::vector<std::string> shellLines() const;
    std::vector<pid_t> killed() const;
    int pollCount() const;

private:
    struct Child {
        pid_t pid;
        ShellOutcome outcome;
        int polls = 0;
    };

    mutable std::mutex mutex_;
    pid_t nextPid_ = 4242;
    int spawnError_ = 0;
    std::deque<ShellOutcome> outcomes_;
    std::vector<Child> children_;
    std::vector<Spawn> spawns_;
    std::vector<pid_t> waited_;
    std::vector<std::string> shellLines_;
    std::vector<pid_t> killed_;
    int pollCount_ = 0;
};

}  // namespace platform
