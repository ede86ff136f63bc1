#pragma once
// The executor tests install in place of the shell: it runs nothing, records every command line
// and every program run in full and answers with scripted results (the wait status of a command
// derived from the exit code unless the result sets it).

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

    // The answer for every direct run of the program named `program` (argv[0]), e.g. scripted
    // output, a status, `timedOut`, or `started = false, programMissing = true`. Programs without
    // an answer exit 0 with no output.
    void answerProgram(std::string program, ProgramExecution result);

    CommandExecution run(const std::string& commandLine) override;
    ProgramExecution runProgram(const ProgramRun& program) override;

    std::vector<std::string> commandLines() const;
    std::vector<ProgramRun> programRuns() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, CommandExecution>> rules_;
    std::vector<std::pair<std::string, ProgramExecution>> programAnswers_;
    std::vector<ProgramRun> programRuns_;
    std::deque<CommandExecution> queued_;
    std::vector<std::string> lines_;
};

}  // namespace platform
