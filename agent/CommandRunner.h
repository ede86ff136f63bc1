#pragma once
// Runs the system's command-line tools. The command text is fixed by the caller and may carry its
// own shell syntax; every value from outside the agent goes in as an argument, which is quoted so
// it always reaches the program as one word.

#include <string>
#include <vector>

class CommandRunner {
public:
    // Runs the command with its arguments through the shell and waits for it. True when it ended
    // with status 0, `output` then holding its standard output. Otherwise false with `output`
    // "Failed to run command" (the shell did not start) or "Command failed with exit code: N".
    static bool runCommand(const std::string& command, const std::vector<std::string>& args, std::string& output);

    // The argument as one shell word: in single quotes, an embedded ' written as '\''.
    static std::string quoteForShell(const std::string& argument);
};
