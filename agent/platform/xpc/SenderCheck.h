#pragma once
// Who sent each message on an admitted connection. The peer check at connect time looks at the
// connecting process only; the socket can then be handed to another process (a forked child, or
// the same process after it ran another program). So every piece read is checked again against
// the credentials the kernel attached to it.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <map>

#include "platform/xpc/PeerCheck.h"

namespace platform::xpc {

class SenderCheck {
public:
    // `admitted` is the connecting process that passed the peer check; its user stands for the
    // console user (the app runs as that user) and its start time is pinned.
    SenderCheck(PeerPolicy policy, const PeerProcess& admitted);

    // Checks the sender of one piece of the stream (SCM_CREDENTIALS).
    PeerVerdict check(const ucred& sender);

    // Checks and logs a refusal with the requirement.
    bool admit(const ucred& sender);

private:
    const PeerPolicy policy_;
    const uid_t connectionUid_;
    std::map<pid_t, std::uint64_t> startTimes_;  // of every sender seen on this connection, by pid
};

}  // namespace platform::xpc
