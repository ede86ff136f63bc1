/*
 * Answers from a script and logs the calls, with no process behind any pid. Each `forkShell` takes
 * the oldest queued outcome, and its child stays in `children_` until `poll` reports the end or
 * `kill` removes it. Spawned programs share the pid counter but never enter `children_`, so
 * polling one answers NoChild.
 */
#include "platform/process/RecordingProcessSpawner.h"

#include <algorithm>

namespace platform {

SpawnResult RecordingProcessSpawner::spawn(const std::string& program, const std::vector<std::string>& argv) {
    std::lock_guard lock(mutex_);
    spawns_.push_back({program, argv});
    if (spawnError_ != 0) return {-1, spawnError_};
    return {nextPid_++, 0};
}

void RecordingProcessSpawner::wait(pid_t child) {
    std::lock_guard lock(mutex_);
    waited_.push_back(child);
}

SpawnResult RecordingProcessSpawner::forkShell(const std::string& commandLine) {
    std::lock_guard lock(mutex_);
    shellLines_.push_back(commandLine);
    ShellOutcome outcome;
    if (!outcomes_.empty()) {
        outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
    }
    // By now the line is recorded and the outcome used up, so a scripted failure costs one script
    // entry but no pid.
    if (!outcome.throwWhat.empty()) throw std::runtime_error(outcome.throwWhat);
    if (outcome.forkError != 0) return {-1, outcome.forkError};
    const pid_t pid = nextPid_++;
    children_.push_back({pid, outcome});
    return {pid, 0};
}

ChildPoll RecordingProcessSpawner::poll(pid_t child) {
    std::lock_guard lock(mutex_);
    ++pollCount_;
    const auto found = std::find_if(children_.begin(), children_.end(), [child](const Child& c) { return c.pid == child; });
    if (found == children_.end()) return {ChildPoll::State::NoChild, 0, 10};
    // With `pollsRunning` 2, the first two polls see 0 and 1 and answer Running; the third sees 2
    // and gets the scripted end.
    if (found->outcome.hang || found->polls++ < found->outcome.pollsRunning) return {};
    // Copied out before the erase invalidates `found`. A further poll of this pid then answers
    // NoChild, as for a reaped child.
    const ChildPoll end = found->outcome.end;
    children_.erase(found);
    return end;
}

void RecordingProcessSpawner::kill(pid_t child) {
    std::lock_guard lock(mutex_);
    // Logged here alone: the wait that is part of a kill does not appear in `waited()`.
    killed_.push_back(child);
    std::erase_if(children_, [child](const Child& c) { return c.pid == child; });
}

void RecordingProcessSpawner::failSpawns(int error) {
    std::lock_guard lock(mutex_);
    spawnError_ = error;
}

void RecordingProcessSpawner::queueShellOutcome(ShellOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
}

std::vector<RecordingProcessSpawner::Spawn> RecordingProcessSpawner::spawns() const {
    std::lock_guard lock(mutex_);
    return spawns_;
}

std::vector<pid_t> RecordingProcessSpawner::waited() const {
    std::lock_guard lock(mutex_);
    return waited_;
}

std::vector<std::string> RecordingProcessSpawner::shellLines() const {
    std::lock_guard lock(mutex_);
    return shellLines_;
}

std::vector<pid_t> RecordingProcessSpawner::killed() const {
    std::lock_guard lock(mutex_);
    return killed_;
}

int RecordingProcessSpawner::pollCount() const {
    std::lock_guard lock(mutex_);
    return pollCount_;
}

}  // namespace platform
