#pragma once
// Who may talk to the daemon over XPC. On the Mac the platform enforces a code-signing
// requirement on every peer; this stand-in enforces what it means here: the peer process runs the
// installed tray app's executable, and that file is root-owned and writable by nobody else.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "selfProtection/AgentTeamId.h"

namespace platform::xpc {

struct ExecutableFacts {
    uid_t owner = 0;
    mode_t mode = 0;
};

// The process at the other end of a socket, as the kernel reports it.
struct PeerProcess {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::uint64_t startTime = 0;                // start ticks (processStartTicks), telling a reused pid apart
    std::string executablePath;                 // where /proc/<pid>/exe points; empty when unreadable
    std::optional<ExecutableFacts> executable;  // the running image itself (not whatever the path holds now)
};

struct PeerPolicy {
    // What the check stands for, named when it refuses: every client of the daemon is signed by the
    // maker's team.
    std::string requirement = agentSigningRequirement();
    std::vector<std::string> allowedExecutables;    // exact paths, as /proc reports them
    uid_t executableOwner = 0;
    std::vector<uid_t> allowedUids;  // empty: a peer of any user (the app runs as the console user)
};

struct PeerVerdict {
    bool accepted = false;
    std::string reason;  // why a peer was refused
};

// The installed tray app under the path root, owned by root.
PeerPolicy installedAppPeerPolicy();

// The process `pid` with the credentials the kernel reported for it, its start time and its
// executable; nothing when it is gone, or was replaced by another process while being read.
std::optional<PeerProcess> readProcess(pid_t pid, uid_t uid, gid_t gid);

// SO_PEERCRED of a connected Unix-domain socket plus the peer's process; nothing when the
// credentials cannot be read.
std::optional<PeerProcess> readPeerProcess(int socketFd);

PeerVerdict checkPeer(const PeerProcess& peer, const PeerPolicy& policy);

// Reads and checks the peer of `socketFd`: the admitted process, or nothing (the refusal is logged
// with the requirement).
std::optional<PeerProcess> admittedPeer(int socketFd, const PeerPolicy& policy);
bool admitPeer(int socketFd, const PeerPolicy& policy);

}  // namespace platform::xpc
