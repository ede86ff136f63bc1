/*
 * Keeps the answer in one process-wide atomic, false until set, readable from different threads.
 */
#include "app/permissions/setup_completed_flag.h"

#include <atomic>

namespace {
std::atomic<bool> completedFlag{false};
}

bool setupCompletedFlag() { return completedFlag.load(); }
void setSetupCompletedFlag(bool completed) { completedFlag.store(completed); }
