/*
 * Decides whether a file operation or mount reported by Endpoint Security must be refused, and
 * reports each refusal. The two free functions at the end forward to one enforcer shared by the
 * whole process, which asks the protection state for a verdict and returns true for "block", false
 * for "no objection". A block is always written to the log first; the incident and the user's
 * notice then go through the hooks, subject to a rate limit per pid. Messages lacking the needed
 * data get false.
 */
#include "selfProtection/SelfProtectionEnforcement.h"

#include <unistd.h>

#include <cstring>

#include "EndpointSecurity/TamperIncident.h"
#include "dc/BlockNoticeRateLimiter.h"
#include "log.h"
#include "notifier.h"
#include "selfProtection/ProtectionStateManager.h"

namespace {

constexpr const char* kIncidentTitle = "Self-Protection: Protected File Tamper Attempt";
constexpr const char* kMountIncidentTitle = "Self-Protection: Protected Folder Mount Attempt";

// The path token carries its own length, so exactly that many bytes are copied instead of
// searching for a terminator. A missing executable gives an empty string.
std::string executablePathOf(const es_process_t& process) {
    if (process.executable == nullptr || process.executable->path.data == nullptr) return {};
    return std::string(process.executable->path.data, process.executable->path.length);
}

template <std::size_t N>
std::string fixedText(const char (&field)[N]) {
    // Stops at the first NUL or at the end of the array, so a completely filled field is not read
    // past its end. "apfs" in a 16-byte field gives 4 characters.
    return std::string(field, strnlen(field, N));
}

struct BlockReport {
    std::string title;
    std::string text;
    std::string sentence;  // the user's notice; none when empty
};

// Under the per-process rate limit: the incident, then the notice. `makeReport` runs only when
// the limit grants a report. The answer to the kernel never depends on the report getting out.
template <typename MakeReport>
void reportUnderRateLimit(const EnforcementHooks& hooks, int pid, MakeReport makeReport) {
    try {
        // A refusal here drops both the incident and the notice, but the caller has already logged
        // the block.
        if (!hooks.shouldNotify(pid)) return;
        const BlockReport report = makeReport();
        hooks.raiseIncident(report.title, report.text);
        if (!report.sentence.empty()) hooks.notifyUser(report.sentence);
    } catch (const std::exception& e) {
        // Swallowed so that the caller still reaches its `return true`. If raising the incident
        // throws, the notice is skipped as well.
        LOG_ERROR(LOGGER_SP, "Reporting the block of pid={} failed: {}", pid, e.what());
    }
}

const SelfProtectionEnforcer& daemonEnforcer() {
    // Built on the first call, with initialisation that is safe across threads. The daemon's pid
    // is captured once, at that moment.
    static const SelfProtectionEnforcer enforcer(ProtectionStateManager::getInstance(), EnforcementHooks::production(),
                                                 static_cast<int>(::getpid()));
    return enforcer;
}

}  // namespace

EnforcementHooks EnforcementHooks::production() {
    EnforcementHooks hooks;
    hooks.shouldNotify = [](int pid) { return shouldNotifyForBlock(pid); };
    hooks.raiseIncident = [](const std::string& title, const std::string& text) { raiseTamperIncident(title, text, true); };
    hooks.notifyUser = [](std::string sentence) { notifier::getInstance().notify(std::move(sentence)); };
    return hooks;
}

SelfProtectionEnforcer::SelfProtectionEnforcer(const ProtectionStateManager& state, EnforcementHooks hooks, int selfPid)
    : state_(state), hooks_(std::move(hooks)), selfPid_(selfPid) {}

bool SelfProtectionEnforcer::enforce(const es_message_t* message, const std::string& path, ProtectedOp op) const {
    if (message == nullptr || message->process == nullptr || path.empty()) return false;
    const ProcessKey process = processKeyOf(*message->process);
    const int pid = process.pid;
    // The daemon's own file operations pass before the state is consulted, so they are neither
    // judged nor reported.
    if (pid == selfPid_) return false;
    if (state_.isOperationAllowed(path, process, op)) return false;
    reportBlock(*message, pid, path, op);
    return true;
}

void SelfProtectionEnforcer::reportBlock(const es_message_t& message, int pid, const std::string& path,
                                         ProtectedOp op) const {
    const es_process_t& process = *message.process;
    const std::string exec = executablePathOf(process);
    // The real uid, not the effective one: a setuid-root program started by user 501 is logged as
    // uid=501, without the "(root)" mark.
    const uid_t uid = audit_token_to_ruid(process.audit_token);
    LOG_ERROR(LOGGER_SP, "BLOCKED op={} path={} pid={} exec={} uid={}{}", static_cast<int>(op), path, pid, exec, uid,
              uid == 0 ? " (root)" : "");
    if (process.is_platform_binary) LOG_ERROR(LOGGER_SP, "  ↳ caller is a platform binary");
    // Capturing by reference is sound because the lambda runs, if at all, before this call
    // returns; a deferred report would need copies.
    reportUnderRateLimit(hooks_, pid, [&] {
        const std::string opName = protectedOpName(op);
        return BlockReport{kIncidentTitle,
                           "Blocked " + opName + " on protected path: " + path + " (pid=" + std::to_string(pid) +
                               " exec=" + exec + ")",
                           "VarnSecure blocked an unauthorized " + opName + " on a protected file:\n" + path};
    });
}

bool SelfProtectionEnforcer::enforceMount(const es_message_t* message) const {
    // The event type is checked before `event.mount` is read, because `event` is a union and
    // another type would make those bytes mean something else.
    if (message == nullptr || message->process == nullptr || message->event_type != ES_EVENT_TYPE_AUTH_MOUNT) return false;
    const macos_statfs_t* statfs = message->event.mount.statfs;
    if (statfs == nullptr) return false;
    const std::string mountedOn = fixedText(statfs->f_mntonname);
    if (!state_.isProtectionEnabled()) return false;
    if (!state_.mountWouldHideProtectedPath(mountedOn)) return false;

    // The caller plays no part in the mount verdict, which rests on the switch and the mount point
    // alone; pid and executable only feed the report.
    const int pid = audit_token_to_pid(message->process->audit_token);
    const std::string exec = executablePathOf(*message->process);
    const std::string from = fixedText(statfs->f_mntfromname);
    const std::string type = fixedText(statfs->f_fstypename);
    LOG_ERROR(LOGGER_SP, "BLOCKED mount on={} from={} type={} pid={} exec={}", mountedOn, from, type, pid, exec);
    reportUnderRateLimit(hooks_, pid, [&] {
        // The empty third field means no notice to the user: a blocked mount yields a log line
        // and, within the rate limit, an incident.
        return BlockReport{kMountIncidentTitle,
                           "Blocked mount of " + from + " (" + type + ") on protected path: " + mountedOn +
                               " (pid=" + std::to_string(pid) + " exec=" + exec + ")",
                           {}};
    });
    return true;
}

bool enforceSelfProtection(const es_message_t* message, const std::string& path, ProtectedOp op) {
    return daemonEnforcer().enforce(message, path, op);
}

bool enforceMountProtection(const es_message_t* message) { return daemonEnforcer().enforceMount(message); }
