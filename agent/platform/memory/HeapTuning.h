#pragma once
// The heap's settings for a daemon that replaces a policy of tens of megabytes every few seconds
// while other threads answer authorisations in microseconds. Called once at the start, before any
// other thread exists.

namespace platform {

// By default the allocator gives memory back to the system as soon as the free space at the end
// of a heap passes 128 KB, and grows a thread's heap a page at a time. Each shrink and each
// growth is a system call that waits for the process's address-space lock, the lock every mapping
// change and many page faults take: a freed 27 MB policy then shrinks its heap, and the next one
// grows it again in some seven thousand steps, while a thread answering an authorisation that
// needs one more page of its own heap waits behind them. Here a heap keeps up to 64 MB free at its
// end and a thread's heap is made usable whole (64 MB of address space, touched only as used), so
// neither happens on the way; the daemon still hands free memory back at its own quiet moments
// (returnFreeMemory after each configuration cycle and large scan). Small blocks are merged as they
// are freed rather than all at once by whichever thread next frees or asks for a larger block.
void tuneHeapForLargeReleases();

}  // namespace platform
