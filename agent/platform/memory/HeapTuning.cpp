#include "platform/memory/HeapTuning.h"

#include <malloc.h>

namespace platform {

void tuneHeapForLargeReleases() {
    constexpr int kKeptAtTheEnd = 64 * 1024 * 1024;
    ::mallopt(M_TRIM_THRESHOLD, kKeptAtTheEnd);
    ::mallopt(M_TOP_PAD, kKeptAtTheEnd);
}

}  // namespace platform
