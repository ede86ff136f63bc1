#pragma once
// Hands memory the heap holds free back to the system. After a large file was read the heap keeps
// its peak; without this the daemon's resident size would stay at the largest file's cost.

namespace platform {

void returnFreeMemory();

// Freezes the heap's thresholds at the allocator's defaults, before any thread starts. Left
// adaptive, freeing one large block (a scan's event list, a kernel table read) raises the trim
// threshold of every arena to twice that block, so each thread's arena keeps up to that much
// freed memory resident for good, and returnFreeMemory cannot hand a thread arena's top back.
void keepHeapThresholdsFixed();

}  // namespace platform
