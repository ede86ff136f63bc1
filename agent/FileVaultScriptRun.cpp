#include "FileVaultScriptRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr std::string_view kSudoUserPrefix = "SUDO_USER=";

// The daemon's environment with SUDO_USER replaced, built before fork so the child only execs.
std::vector<std::string> childEnvironment(const std::string& sudoUser) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with(kSudoUserPrefix)) entries.emplace_back(text);
    }
    entries.push_back(std::string(kSudoUserPrefix) + sudoUser);
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::optional<int> runFileVaultScript(const std::string& scriptPath, const std::string& sudoUser) {
    std::vector<std::string> argumentTexts{scriptPath};
    std::vector<std::string> environmentTexts = childEnvironment(sudoUser);
    const std::vector<char*> argv = pointersTo(argumentTexts);
    const std::vector<char*> envp = pointersTo(environmentTexts);

    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec: the daemon has other threads.
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}
