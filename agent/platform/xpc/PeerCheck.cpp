/*
 * Decides whether the process at the other end of a socket may be served. The kernel's credentials
 * for the socket give pid, uid and gid; /proc then adds start time, executable path and file
 * facts, and checkPeer compares the result with a policy. checkPeer does no I/O and works only on
 * what was gathered, so a caller can repeat readProcess and checkPeer later for the same pid.
 */
#include "platform/xpc/PeerCheck.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/apps/ProcTable.h"

namespace platform::xpc {

PeerPolicy installedAppPeerPolicy() {
    PeerPolicy policy;
    policy.allowedExecutables.push_back(zeph::paths::resolve(zeph::paths::kTrayAppExecutable));
    return policy;
}

std::optional<PeerProcess> readProcess(pid_t pid, uid_t uid, gid_t gid) {
    if (pid <= 0) return std::nullopt;
    const std::string procDir = "/proc/" + std::to_string(pid);
    const std::optional<std::uint64_t> started = processStartTicks(pid);
    if (!started) return std::nullopt;
    PeerProcess peer;
    peer.pid = pid;
    peer.uid = uid;
    peer.gid = gid;
    peer.startTime = *started;

    const std::string exeLink = procDir + "/exe";
    std::array<char, 4096> target{};
    const ssize_t size = ::readlink(exeLink.c_str(), target.data(), target.size());
    // readlink cuts a long target without an error, so a result that fills all 4096 bytes may be
    // incomplete. It is left out, and checkPeer refuses an empty path.
    if (size > 0 && static_cast<std::size_t>(size) < target.size()) {
        peer.executablePath.assign(target.data(), static_cast<std::size_t>(size));
    }
    // stat through the link reaches the image the process runs, even if the path was replaced.
    struct stat image{};
    if (::stat(exeLink.c_str(), &image) == 0) peer.executable = ExecutableFacts{image.st_uid, image.st_mode};
    // The same start time afterwards: what was read belongs to this process, not to one that
    // took over its pid meanwhile.
    if (processStartTicks(pid) != started) return std::nullopt;
    return peer;
}

std::optional<PeerProcess> readPeerProcess(int socketFd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials) ||
        credentials.pid <= 0) {
        return std::nullopt;
    }
    return readProcess(credentials.pid, credentials.uid, credentials.gid);
}

PeerVerdict checkPeer(const PeerProcess& peer, const PeerPolicy& policy) {
    // The tests run from user to path to file facts, and the first that fails gives the reason. An
    // empty uid list skips this test, but an empty executable list refuses everyone.
    if (!policy.allowedUids.empty() &&
        std::find(policy.allowedUids.begin(), policy.allowedUids.end(), peer.uid) == policy.allowedUids.end()) {
        return {false, "user " + std::to_string(peer.uid) + " is not allowed"};
    }
    if (peer.executablePath.empty()) return {false, "executable unknown"};
    if (std::find(policy.allowedExecutables.begin(), policy.allowedExecutables.end(), peer.executablePath) ==
        policy.allowedExecutables.end()) {
        return {false, "executable is not the installed app"};
    }
    if (!peer.executable) return {false, "executable cannot be examined"};
    if (peer.executable->owner != policy.executableOwner) {
        return {false, "executable is not owned by uid " + std::to_string(policy.executableOwner)};
    }
    // Mode 0755 passes because 0755 & 0022 is 0; 0775 leaves 0020 and is refused.
    if ((peer.executable->mode & (S_IWGRP | S_IWOTH)) != 0) return {false, "executable is writable by group or others"};
    return {true, {}};
}

std::optional<PeerProcess> admittedPeer(int socketFd, const PeerPolicy& policy) {
    std::optional<PeerProcess> peer = readPeerProcess(socketFd);
    const PeerVerdict verdict = peer ? checkPeer(*peer, policy) : PeerVerdict{false, "peer credentials unreadable"};
    if (verdict.accepted) return peer;
    // An unreadable peer is logged with pid 0 and uid 0, so the reason, not the uid, tells it
    // apart from a root process.
    LOG_WARN(LOGGER, "XPC: refused peer pid={} uid={} exe=[{}]: {}; requirement: {}", peer ? peer->pid : 0,
             peer ? peer->uid : 0, peer ? peer->executablePath : std::string{}, verdict.reason, policy.requirement);
    return std::nullopt;
}

bool admitPeer(int socketFd, const PeerPolicy& policy) { return admittedPeer(socketFd, policy).has_value(); }

}  // namespace platform::xpc
