#pragma once
// The executor tests install in place of the shell: it runs nothing, records every command line
// in full and answers with scripted results (the wait status derived from the exit code unless
// the result sets it).

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/command/CommandExecutor.h"

namespace platform {

class RecordingCommandExecutor final : public CommandExecutor {
public:
    // The answer for lines starting with `prefix`, every time one is run. Rules are tried in the
    // order they were added, before the queued results.
    void answerLinesStartingWith(std::string prefix, CommandExecution result);

    // The answer of the next run no rule matches; once the queue is empty such runs exit 0 with
    // no output.
    void queueResult(CommandExecution result);

    CommandExecution run(const std::string& commandLine) override;

    std::vector<std::string> commandLines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, CommandExecution>> rules_;
    std::deque<CommandExecution> queued_;
    std::vector<std::string> lines_;
};

}  // namespace platform
