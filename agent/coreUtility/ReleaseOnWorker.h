#pragma once
// Shared objects whose last holder may be a thread that must not stall: the threads that answer
// authorisations hold the policy document for the length of a decision and are often the last to
// let go of a replaced one, whose release (tens of megabytes of nodes) takes hundreds of
// milliseconds. An object made here is released on a worker of its own whoever drops it last; the
// dropping thread only hands over a pointer.

#include <memory>

namespace coreUtility {

namespace detail {
// Queues `release(object)` for the release worker (started on first use).
void releaseOnWorker(const void* object, void (*release)(const void*));
}  // namespace detail

template <class T>
std::shared_ptr<const T> sharedReleasedOnWorker(std::unique_ptr<const T> object) {
    const T* raw = object.release();
    return std::shared_ptr<const T>(raw, [](const T* held) {
        detail::releaseOnWorker(held, [](const void* pointer) { delete static_cast<const T*>(pointer); });
    });
}

// Waits until every release queued so far has run (tests and benchmarks).
void waitForQueuedReleases();

}  // namespace coreUtility
