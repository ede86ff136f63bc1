#include "platform/memory/ReturnFreeMemory.h"

#include <malloc.h>

namespace platform {

namespace {

// glibc's own starting values; setting either one stops their adjustment.
constexpr int kMmapThresholdBytes = 128 * 1024;
constexpr int kTrimThresholdBytes = 128 * 1024;

}  // namespace

void returnFreeMemory() { ::malloc_trim(0); }

void keepHeapThresholdsFixed() {
    ::mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

}  // namespace platform
