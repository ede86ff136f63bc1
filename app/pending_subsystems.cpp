/*
 * Returns the installed replacement, or a default object built on first use. The caller keeps
 * ownership of a replacement and must pass nullptr before destroying it.
 */
#include "app/pending_subsystems.h"

#include <atomic>

#include "app/service/app_logger.h"

namespace {

PendingSubsystems& defaults() {
    static PendingSubsystems entries;
    return entries;
}

std::atomic<PendingSubsystems*> installed{nullptr};

}  // namespace

PendingSubsystems& pendingSubsystems() {
    PendingSubsystems* replacement = installed.load();
    return replacement != nullptr ? *replacement : defaults();
}

void setPendingSubsystems(PendingSubsystems* replacement) { installed.store(replacement); }


