#include "platform/xpc/SenderCheck.h"

#include <optional>
#include <string>
#include <utility>

#include "log.h"

namespace platform::xpc {

SenderCheck::SenderCheck(PeerPolicy policy, const PeerProcess& admitted)
    : policy_(std::move(policy)), connectionUid_(admitted.uid) {
    startTimes_.emplace(admitted.pid, admitted.startTime);
}

PeerVerdict SenderCheck::check(const ucred& sender) {
    // The kernel vouches for the sender's pid and uid, but Linux has no exec generation in them:
    // a process of the connection's own user that runs the app can still speak on it; another
    // user's process never passes.
    if (sender.pid <= 0) return {false, "sender unknown"};
    if (sender.uid != connectionUid_ && sender.uid != 0) {
        return {false, "user " + std::to_string(sender.uid) + " is not the user of the connection"};
    }
    const std::optional<PeerProcess> process = readProcess(sender.pid, sender.uid, sender.gid);
    if (!process) return {false, "sender process unreadable"};
    const auto pinned = startTimes_.find(sender.pid);
    if (pinned != startTimes_.end() && pinned->second != process->startTime) {
        return {false, "process id reused by another process"};
    }
    // Again for every message: the process may have run another program since its last one.
    PeerVerdict verdict = checkPeer(*process, policy_);
    if (verdict.accepted && pinned == startTimes_.end()) startTimes_.emplace(sender.pid, process->startTime);
    return verdict;
}

bool SenderCheck::admit(const ucred& sender) {
    const PeerVerdict verdict = check(sender);
    if (verdict.accepted) return true;
    std::string executable;
    if (const auto process = readProcess(sender.pid, sender.uid, sender.gid)) executable = process->executablePath;
    LOG_WARN(LOGGER, "XPC: refused sender pid={} uid={} exe=[{}]: {}; requirement: {}", sender.pid, sender.uid,
             executable, verdict.reason, policy_.requirement);
    return false;
}

}  // namespace platform::xpc
