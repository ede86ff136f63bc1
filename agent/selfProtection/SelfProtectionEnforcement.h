#pragma once
// The answer of self-protection to one file operation the event router is about to authorise:
// deny what the protection rules forbid, log the block and, at most once every 5 seconds per
// process, raise a tamper incident and tell the signed-in user.

#include <functional>
#include <string>

#include "platform/es/EndpointSecurity.h"
#include "selfProtection/ProtectedOp.h"

class ProtectionStateManager;

// Where a block is reported; the daemon's report to the notifier under the shared per-process
// rate limit of block notices.
struct EnforcementHooks {
    std::function<bool(int pid)> shouldNotify;
    std::function<void(const std::string& title, const std::string& text)> raiseIncident;  // queued, never waited for
    std::function<void(std::string sentence)> notifyUser;

    static EnforcementHooks production();
};

class SelfProtectionEnforcer {
public:
    SelfProtectionEnforcer(const ProtectionStateManager& state, EnforcementHooks hooks, int selfPid);

    // True when the operation must be denied. Never fails: no message or an empty path allows.
    bool enforce(const es_message_t* message, const std::string& path, ProtectedOp op) const;
    // True when a mount must be denied: while protection is on, nothing may be mounted onto a
    // protected path or a folder above one (the system volumes' own mount points aside), whoever
    // asks, since it would hide the agent's files.
    // Never fails: a message without mount facts allows.
    bool enforceMount(const es_message_t* message) const;

private:
    void reportBlock(const es_message_t& message, int pid, const std::string& path, ProtectedOp op) const;

    const ProtectionStateManager& state_;
    EnforcementHooks hooks_;
    int selfPid_;
};

// On the process-wide protection state, the daemon's hooks and its own pid (taken at the first
// call).
bool enforceSelfProtection(const es_message_t* message, const std::string& path, ProtectedOp op);
bool enforceMountProtection(const es_message_t* message);
