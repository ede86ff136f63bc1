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

CommandExecution RecordingCommandExecutor::run(const std::string& commandLine) {
    std::lock_guard lock(mutex_);
    lines_.push_back(commandLine);
    for (const auto& [prefix, result] : rules_) {
        if (commandLine.starts_with(prefix)) return result;
    }
    if (queued_.empty()) return CommandExecution{};
    CommandExecution next = std::move(queued_.front());
    queued_.pop_front();
    return next;
}

std::vector<std::string> RecordingCommandExecutor::commandLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace platform
