/*
 * Fills a posix_spawn attribute object with an empty signal mask and default actions for the full
 * signal set, recording separately whether it was initialised and whether it is usable.
 */
#include "platform/command/SpawnAttributes.h"

#include <csignal>

namespace platform {

CleanSignalSpawnAttributes::CleanSignalSpawnAttributes(short extraFlags) {
    initialised_ = ::posix_spawnattr_init(&attributes_) == 0;
    if (!initialised_) return;
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    // The mask and the default set take effect only through their flags, so `extraFlags` is added
    // to these two.
    ready_ = ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
             ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
             ::posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                                         extraFlags)) == 0;
}

CleanSignalSpawnAttributes::~CleanSignalSpawnAttributes() {
    if (initialised_) ::posix_spawnattr_destroy(&attributes_);
}

}  // namespace platform
