#pragma once
// posix_spawn attributes under which a child starts with every signal unblocked and at its
// default action. The daemon blocks its stop signals in every thread (a child inherits the mask),
// so without them a command, or the uninstall wrapper and all it starts, could never be stopped
// with SIGTERM, SIGINT or SIGHUP.

#include <spawn.h>

namespace platform {

class CleanSignalSpawnAttributes {
public:
    // `extraFlags` are further POSIX_SPAWN_* flags (e.g. POSIX_SPAWN_SETSID).
    explicit CleanSignalSpawnAttributes(short extraFlags = 0);
    ~CleanSignalSpawnAttributes();
    CleanSignalSpawnAttributes(const CleanSignalSpawnAttributes&) = delete;
    CleanSignalSpawnAttributes& operator=(const CleanSignalSpawnAttributes&) = delete;

    // False when the attributes could not be set up; the child must not be started then.
    bool ready() const { return ready_; }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool initialised_ = false;
    bool ready_ = false;
};

}  // namespace platform
