/*
 * Wraps one run of the platform's command executor so that callers get a plain string instead of a
 * record of flags, with output handed over only when the run kept within its time and size limits.
 */
#include "dlp/Exec.h"

#include <chrono>
#include <stdexcept>

#include "log.h"
#include "platform/command/CommandExecutor.h"

namespace qorv {
namespace {

constexpr std::chrono::seconds kTimeLimit{30};
constexpr std::size_t kOutputCap = 1024 * 1024;

}  // namespace

std::string exec(const std::vector<std::string>& argv, const platform::ProgramIdentity& owner) {
    platform::ProgramExecution run = platform::commandExecutor().runProgram({.argv = argv,
                                                                             .timeLimit = kTimeLimit,
                                                                             .outputCap = kOutputCap,
                                                                             .runAs = owner,
                                                                             .addressSpaceBytes = kHelperAddressSpaceBytes});
    if (!run.started) {
        // A missing helper is told apart from a failed start, so only the latter throws.
        if (run.programMissing) return {};
        throw std::runtime_error("popen() failed!");
    }
    // front() on an empty vector is undefined, hence the fallback for the log name.
    const std::string program = argv.empty() ? std::string() : argv.front();
    if (run.timedOut) {
        LOG_WARN(LOGGER_DLP, "exec: [{}] still ran after {} s and was killed; its output is dropped", program,
                 kTimeLimit.count());
        return {};
    }
    if (run.outputCapped) {
        LOG_WARN(LOGGER_DLP, "exec: [{}] wrote more than {} bytes and was killed; its output is dropped", program,
                 kOutputCap);
        return {};
    }
    // A member of a local is not moved implicitly; without std::move the text would be copied.
    return std::move(run.output);
}

}  // namespace qorv
