#include "selfProtection/SelfProtectionEnforcement.h"

#include <unistd.h>

#include "EndpointSecurity/TamperIncident.h"
#include "dc/BlockNoticeRateLimiter.h"
#include "log.h"
#include "notifier.h"
#include "selfProtection/ProtectionStateManager.h"

namespace {

constexpr const char* kIncidentTitle = "Self-Protection: Protected File Tamper Attempt";

std::string executablePathOf(const es_process_t& process) {
    if (process.executable == nullptr || process.executable->path.data == nullptr) return {};
    return std::string(process.executable->path.data, process.executable->path.length);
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
    const int pid = audit_token_to_pid(message->process->audit_token);
    if (pid == selfPid_) return false;
    if (state_.isOperationAllowed(path, pid, op)) return false;
    reportBlock(*message, pid, path, op);
    return true;
}

void SelfProtectionEnforcer::reportBlock(const es_message_t& message, int pid, const std::string& path,
                                         ProtectedOp op) const {
    const es_process_t& process = *message.process;
    const std::string exec = executablePathOf(process);
    const uid_t uid = audit_token_to_ruid(process.audit_token);
    LOG_ERROR(LOGGER_SP, "BLOCKED op={} path={} pid={} exec={} uid={}{}", static_cast<int>(op), path, pid, exec, uid,
              uid == 0 ? " (root)" : "");
    if (process.is_platform_binary) LOG_ERROR(LOGGER_SP, "  ↳ caller is a platform binary");
    // The answer to the kernel never depends on the report getting out.
    try {
        if (!hooks_.shouldNotify(pid)) return;
        const std::string opName = protectedOpName(op);
        hooks_.raiseIncident(kIncidentTitle, "Blocked " + opName + " on protected path: " + path +
                                                 " (pid=" + std::to_string(pid) + " exec=" + exec + ")");
        hooks_.notifyUser("VarnSecure blocked an unauthorized " + opName + " on a protected file:\n" + path);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER_SP, "Reporting the block of pid={} failed: {}", pid, e.what());
    }
}

bool enforceSelfProtection(const es_message_t* message, const std::string& path, ProtectedOp op) {
    static const SelfProtectionEnforcer enforcer(ProtectionStateManager::getInstance(), EnforcementHooks::production(),
                                                 static_cast<int>(::getpid()));
    return enforcer.enforce(message, path, op);
}
