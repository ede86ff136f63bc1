#include "platform/memory/HeapTuning.h"

#include <malloc.h>

namespace platform {

void tuneHeapForLargeReleases() {
    constexpr int kKeptAtTheEnd = 64 * 1024 * 1024;
    ::mallopt(M_TRIM_THRESHOLD, kKeptAtTheEnd);
    ::mallopt(M_TOP_PAD, kKeptAtTheEnd);
    // No fast bins: small blocks freed beyond the per-thread cache would wait there unmerged, and
    // the next free that frees 64 KB, or the next request of a kilobyte or more, merges every one
    // of them at once. A delivery thread whose heap had collected thousands (the returned log
    // closures of a burst) spent 7 ms in one such merge while answering an open. Without
    // them each block merges as it is freed; the per-thread cache still serves the common sizes.
    ::mallopt(M_MXFAST, 0);
}

}  // namespace platform
