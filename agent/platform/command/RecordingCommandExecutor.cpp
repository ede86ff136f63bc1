/*
 * Scripts and records command runs without starting a process. Both run methods note the call
 * first and then look for an answer: the first matching rule for command lines, then the queue,
 * then a plain success; for programs, the first entry whose name equals argv[0], or a plain
 * success. One mutex guards the scripts and the records.
 */
#include "platform/command/RecordingCommandExecutor.h"

namespace platform {

void RecordingCommandExecutor::answerLinesStartingWith(std::string prefix, CommandExecution result) {
    std::lock_guard lock(mutex_);
    rules_.emplace_back(std::move(prefix), std::move(result));
}

void RecordingCommandExecutor::queueResult(CommandExecution result) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(result));
}

namespace {

// A scripted exit code as the wait reports it, unless the test gave the status word itself.
CommandExecution withWaitStatus(CommandExecution result) {
    // Exit code 3 becomes 768 (3 << 8), the layout WEXITSTATUS reads; the mask keeps only the low
    // eight bits.
    if (!result.waitStatus) result.waitStatus = (result.exitCode & 0xff) << 8;
    return result;
}

}  // namespace

CommandExecution RecordingCommandExecutor::run(const std::string& commandLine) {
    std::lock_guard lock(mutex_);
    lines_.push_back(commandLine);
    // A line that a rule answers leaves the queue untouched, so queued results keep their order
    // for unmatched lines.
    for (const auto& [prefix, result] : rules_) {
        if (commandLine.starts_with(prefix)) return withWaitStatus(result);
    }
    if (queued_.empty()) return withWaitStatus(CommandExecution{});
    CommandExecution next = std::move(queued_.front());
    queued_.pop_front();
    return withWaitStatus(std::move(next));
}

void RecordingCommandExecutor::answerProgram(std::string program, ProgramExecution result) {
    std::lock_guard lock(mutex_);
    programAnswers_.emplace_back(std::move(program), std::move(result));
}

ProgramExecution RecordingCommandExecutor::runProgram(const ProgramRun& program) {
    std::lock_guard lock(mutex_);
    programRuns_.push_back(program);
    for (const auto& [name, result] : programAnswers_) {
        // An empty argument vector matches no answer; the check comes first because front() on it
        // is undefined.
        if (!program.argv.empty() && program.argv.front() == name) return result;
    }
    return ProgramExecution{};
}

std::vector<ProgramRun> RecordingCommandExecutor::programRuns() const {
    std::lock_guard lock(mutex_);
    return programRuns_;
}

std::vector<std::string> RecordingCommandExecutor::commandLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace platform
