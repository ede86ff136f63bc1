#include "FileVaultScriptRun.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/command/SpawnAttributes.h"

extern char** environ;

namespace {

constexpr std::string_view kSudoUserPrefix = "SUDO_USER=";
// The wait status of a child that exited with status 1.
constexpr int kCouldNotExecute = 1 << 8;

// The daemon's environment with SUDO_USER replaced.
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

    // The daemon blocks its stop signals in every thread; the script and all it starts must not
    // inherit that mask, or nothing could stop them.
    const platform::CleanSignalSpawnAttributes attributes;
    if (!attributes.ready()) return std::nullopt;
    pid_t child = -1;
    const int error = ::posix_spawn(&child, argv[0], nullptr, attributes.get(), argv.data(), envp.data());
    // No process could be made at all.
    if (error == EAGAIN || error == ENOMEM) return std::nullopt;
    // The process was made but could not execute the script: as a child that exits with 1.
    if (error != 0) return kCouldNotExecute;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}
