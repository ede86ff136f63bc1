#include "coreUtility/ReleaseOnWorker.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace coreUtility {
namespace {

class ReleaseWorker {
public:
    ReleaseWorker() : thread_([this](std::stop_token stop) { run(stop); }) {}
    ~ReleaseWorker() {
        thread_.request_stop();
        wake_.notify_all();
    }

    void queue(const void* object, void (*release)(const void*)) {
        {
            std::lock_guard lock(mutex_);
            waiting_.emplace_back(object, release);
            ++queued_;
        }
        wake_.notify_all();
    }

    void waitForAll() {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = queued_;
        done_.wait(lock, [&] { return released_ >= target; });
    }

private:
    void run(std::stop_token stop) {
        std::vector<std::pair<const void*, void (*)(const void*)>> batch;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                released_ += batch.size();
                done_.notify_all();
                batch.clear();
                // At the process's end what is still queued goes with it.
                if (!wake_.wait(lock, stop, [&] { return !waiting_.empty(); })) return;
                batch.swap(waiting_);
            }
            for (const auto& [object, release] : batch) release(object);
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable_any done_;
    std::vector<std::pair<const void*, void (*)(const void*)>> waiting_;
    std::uint64_t queued_ = 0;
    std::uint64_t released_ = 0;
    std::jthread thread_;  // last: started once the rest is made
};

ReleaseWorker& worker() {
    // Never destroyed: a document may be dropped by a thread still running at the process's end.
    static ReleaseWorker* const instance = new ReleaseWorker();
    return *instance;
}

}  // namespace

namespace detail {
void releaseOnWorker(const void* object, void (*release)(const void*)) { worker().queue(object, release); }
}  // namespace detail

void waitForQueuedReleases() { worker().waitForAll(); }

}  // namespace coreUtility
