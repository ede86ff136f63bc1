#include "selfProtection/IdentityValidator.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "log.h"
#include "platform/apps/LinuxLibProc.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "selfProtection/AgentTeamId.h"
#include "selfProtection/ProtectionStateManager.h"

namespace VarnIdentity {
namespace {

constexpr std::uint32_t kValidityFlags =
    platform::kSecCSCheckAllArchitectures | platform::kSecCSCheckNestedCode | platform::kSecCSStrictValidate;
constexpr int kExtraPidSlots = 64;  // room for processes started between sizing and filling
constexpr std::size_t kPathBufferSize = 4096;

bool validatedByKernel(std::uint32_t codesigningFlags) {
    return (codesigningFlags & CS_VALID) != 0 && (codesigningFlags & CS_SIGNED) != 0;
}

}  // namespace

std::string tokenToString(es_string_token_t token) {
    if (token.length == 0 || token.data == nullptr) return {};
    return std::string(token.data, token.length);
}

IdentityValidator::IdentityValidator(ProtectionStateManager& state, platform::CodeSigning& signing,
                                     platform::LibProc& libProc, SubmitTask submit, int selfPid)
    : state_(state), signing_(signing), libProc_(libProc), submit_(std::move(submit)), selfPid_(selfPid) {}

void IdentityValidator::onExec(int pid, const es_process_t* process) {
    if (process == nullptr) return;
    CallerIdentity identity;
    identity.teamId = tokenToString(process->team_id);
    identity.signingId = tokenToString(process->signing_id);
    if (process->executable != nullptr) identity.executablePath = tokenToString(process->executable->path);
    identity.validated = validatedByKernel(process->codesigning_flags);
    // An exec keeps the process, and so its start time.
    seedAndValidate(ProcessKey::of(pid, process->start_time), identity, CodeToCheck::File);
}

void IdentityValidator::onExit(const ProcessKey& process) { state_.unregisterProcess(process); }

void IdentityValidator::seedAndValidate(const ProcessKey& process, const CallerIdentity& identity, CodeToCheck code) {
    state_.registerProcessIdentity(process, identity);
    if (identity.executablePath.empty()) return;
    ProtectionStateManager& state = state_;
    platform::CodeSigning& signing = signing_;
    platform::LibProc& libProc = libProc_;
    const bool queued = submit_([&state, &signing, &libProc, process, claimed = identity, code] {
        // The file at the path may have been replaced since the exec; while the process that
        // exec'd still runs (same pid, same start), the image it runs is what is judged.
        const std::optional<timeval> started = process.startMicroseconds != 0 ? libProc.proc_starttime(process.pid)
                                                                              : std::nullopt;
        const bool stillRunning = started && ProcessKey::of(process.pid, *started) == process;
        validateSignature(state, signing, process, claimed, stillRunning ? CodeToCheck::RunningImage : code);
    });
    if (!queued) {
        LOG_WARN(LOGGER_SP, "IdentityValidator: validation queue refused pid={} path={}; identity stays as registered",
                 process.pid, identity.executablePath);
    }
}

bool IdentityValidator::copyCodesignAttrsForPid(int pid, std::string& teamId, std::string& signingId) {
    const std::optional<platform::StaticSigningInfo> info = signing_.guestSigningInfo(pid);
    if (!info) return false;
    if (info->identifier) signingId = *info->identifier;
    if (info->teamIdentifier) teamId = *info->teamIdentifier;
    return true;
}

void IdentityValidator::bootstrapExistingProcesses() {
    const int sized = libProc_.proc_listallpids(nullptr, 0);
    if (sized <= 0) {
        LOG_ERROR(LOGGER_SP, "IdentityValidator: proc_listallpids sizing failed errno={}", errno);
        return;
    }
    std::vector<pid_t> pids(static_cast<std::size_t>(sized) + kExtraPidSlots, 0);
    const int filled = libProc_.proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    if (filled <= 0) {
        LOG_ERROR(LOGGER_SP, "IdentityValidator: proc_listallpids fetch failed errno={}", errno);
        return;
    }
    const std::size_t count = std::min(static_cast<std::size_t>(filled), pids.size());
    int seeded = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const pid_t pid = pids[i];
        if (pid <= 0 || pid == selfPid_) continue;
        std::array<char, kPathBufferSize> path{};
        const int length = libProc_.proc_pidpath(pid, path.data(), static_cast<std::uint32_t>(path.size()));
        if (length <= 0) continue;
        const std::optional<timeval> started = libProc_.proc_starttime(pid);
        if (!started) continue;  // gone meanwhile
        CallerIdentity identity;
        identity.executablePath.assign(path.data(), static_cast<std::size_t>(length));
        copyCodesignAttrsForPid(pid, identity.teamId, identity.signingId);
        seedAndValidate(ProcessKey::of(pid, *started), identity, CodeToCheck::RunningImage);
        ++seeded;
    }
    LOG_INFO(LOGGER_SP, "IdentityValidator: bootstrapped {} live processes", seeded);
}

void validateSignature(ProtectionStateManager& state, platform::CodeSigning& signing, const ProcessKey& process,
                       const CallerIdentity& claimed, CodeToCheck code) {
    const int pid = process.pid;
    const bool claimsAgentTeam = claimed.teamId == kAgentTeamId;
    std::optional<std::string> requirement;
    if (claimsAgentTeam) requirement = agentSigningRequirement();
    const platform::StaticValidity result =
        code == CodeToCheck::RunningImage
            ? signing.checkGuestValidity(pid, claimed.executablePath, kValidityFlags, requirement)
            : signing.checkStaticValidity(claimed.executablePath, kValidityFlags, requirement);
    if (result.outcome == platform::StaticValidity::Outcome::CannotCreate) {
        LOG_ERROR(LOGGER_SP, "IdentityValidator: SecStaticCodeCreateWithPath failed pid={} path={} status={}", pid,
                  claimed.executablePath, result.status);
        return;
    }
    platform::OSStatus status = result.status;
    // The agent's signature must be the one claimed, not merely some valid signature of the team.
    if (status == platform::errSecSuccess && claimsAgentTeam &&
        (result.info.identifier != claimed.signingId || result.info.teamIdentifier != claimed.teamId)) {
        status = platform::errSecCSReqFailed;
    }
    if (status != platform::errSecSuccess) {
        LOG_INFO(LOGGER_SP, "IdentityValidator: signature INVALID pid={} team={} bundle={} path={} status={}", pid,
                 claimed.teamId, claimed.signingId, claimed.executablePath, status);
        return;
    }
    if (!state.confirmValidated(process, claimed)) {
        LOG_DEBUG(LOGGER_SP, "IdentityValidator: result for pid={} dropped; the process is gone or runs other code", pid);
        return;
    }
    LOG_INFO(LOGGER_SP, "IdentityValidator: signature VALID pid={} team={} bundle={}", pid, claimed.teamId,
             claimed.signingId);
}

platform::ConcurrentQueue& validationQueue() {
    // Destroyed at exit before what its tasks use (built earlier), so no check outlives them.
    static platform::ConcurrentQueue queue("com.varn.zephsecurity.identity.validate", {.workers = 2, .maxBacklog = 4096});
    return queue;
}

namespace {

IdentityValidator& processValidator() {
    static platform::LinuxLibProc libProc;
    static IdentityValidator validator(
        ProtectionStateManager::getInstance(), platform::codeSigning(), libProc,
        [](std::function<void()> task) { return validationQueue().async(std::move(task)); }, static_cast<int>(::getpid()));
    return validator;
}

}  // namespace

void onExec(int pid, const es_process_t* process) { processValidator().onExec(pid, process); }
void onExit(const ProcessKey& process) { processValidator().onExit(process); }
void bootstrapExistingProcesses() { processValidator().bootstrapExistingProcesses(); }

}  // namespace VarnIdentity
