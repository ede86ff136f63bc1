#include "CommandRunner.h"

#include "platform/command/CommandExecutor.h"

std::string CommandRunner::quoteForShell(const std::string& argument) {
    std::string quoted = "'";
    for (const char c : argument) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

bool CommandRunner::runCommand(const std::string& command, const std::vector<std::string>& args, std::string& output) {
    std::string line = command;
    for (const auto& argument : args) {
        line += ' ';
        line += quoteForShell(argument);
    }
    platform::CommandExecution execution = platform::commandExecutor().run(line);
    if (!execution.started) {
        output = "Failed to run command";
        return false;
    }
    if (execution.exitCode != 0) {
        output = "Command failed with exit code: " + std::to_string(execution.exitCode);
        return false;
    }
    output = std::move(execution.output);
    return true;
}
