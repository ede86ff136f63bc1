#pragma once
// Shared objects whose last holder may be a thread that must not stall: the threads that answer
// authorisations hold the policy document for the length of a decision and are often the last to
// let go of a replaced one, whose release (tens of megabytes of nodes) takes hundreds of
// milliseconds. An object made here is released on a worker of its own whoever drops it last; the
// dropping thread only hands over a pointer.
//
// Released in one go, such an object still stalls other threads: each of its blocks goes back to
// the allocator arena of the thread that made it, under that arena's lock, and a worker freeing
// millions of blocks back to back hardly ever leaves the lock free. Any thread that allocates in
// that arena, or frees a block made there (a log line handed between threads), then waits for the
// whole release. An object of many blocks is therefore emptied a slice at a time by a function of
// its type (`sharedReleasedOnWorkerInSlices`), with a pause after each slice in which waiting
// threads take the lock.

#include <chrono>
#include <cstddef>
#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace coreUtility {

// Counts the blocks an emptying function frees and pauses after each slice of them.
class ReleasePace {
public:
    static constexpr std::size_t kSliceBlocks = 2048;
    static constexpr std::chrono::microseconds kPause{50};

    void freed(std::size_t blocks = 1);
    std::size_t pauses() const { return pauses_; }

private:
    std::size_t sinceLastPause_ = 0;
    std::size_t pauses_ = 0;
};

// Empties `document` (it is left null) a node at a time, deepest containers last; no recursion.
void emptyJsonInSlices(nlohmann::json& document, ReleasePace& pace);

namespace detail {
// Queues `release(object)` for the release worker (started on first use).
void releaseOnWorker(void* object, void (*release)(void*));
}  // namespace detail

template <class T>
std::shared_ptr<const T> sharedReleasedOnWorker(std::unique_ptr<T> object) {
    T* raw = object.release();
    return std::shared_ptr<const T>(raw, [](const T* held) {
        detail::releaseOnWorker(const_cast<void*>(static_cast<const void*>(held)),
                                [](void* pointer) { delete static_cast<T*>(pointer); });
    });
}

// The same for an object of many blocks: on the worker, `EmptyInSlices(object, pace)` frees its
// blocks in paced slices before the object itself is deleted. The object must not be made const
// (it is emptied in place); it is only ever handed out as const.
template <auto EmptyInSlices, class T>
std::shared_ptr<const T> sharedReleasedOnWorkerInSlices(std::unique_ptr<T> object) {
    T* raw = object.release();
    return std::shared_ptr<const T>(raw, [](const T* held) {
        detail::releaseOnWorker(const_cast<void*>(static_cast<const void*>(held)), [](void* pointer) {
            T* owned = static_cast<T*>(pointer);
            ReleasePace pace;
            EmptyInSlices(*owned, pace);
            delete owned;
        });
    });
}

// Waits until every release queued so far has run (tests and benchmarks).
void waitForQueuedReleases();

}  // namespace coreUtility
