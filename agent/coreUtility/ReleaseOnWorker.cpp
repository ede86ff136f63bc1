#include "coreUtility/ReleaseOnWorker.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace coreUtility {
namespace {

class ReleaseWorker {
public:
    ReleaseWorker() : thread_([this](std::stop_token stop) { run(stop); }) {}
    ~ReleaseWorker() {
        thread_.request_stop();
        wake_.notify_all();
    }

    void queue(void* object, void (*release)(void*)) {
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
        std::vector<std::pair<void*, void (*)(void*)>> batch;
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
    std::vector<std::pair<void*, void (*)(void*)>> waiting_;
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

void ReleasePace::freed(std::size_t blocks) {
    sinceLastPause_ += blocks;
    if (sinceLastPause_ < kSliceBlocks) return;
    sinceLastPause_ = 0;
    ++pauses_;
    std::this_thread::sleep_for(kPause);
}

void emptyJsonInSlices(nlohmann::json& document, ReleasePace& pace) {
    // Containers still to empty; each is taken whole (a move, no allocation in the document's arena).
    std::vector<nlohmann::json> pending;
    pending.push_back(std::move(document));
    document = nullptr;
    while (!pending.empty()) {
        nlohmann::json value = std::move(pending.back());
        pending.pop_back();
        if (value.is_object()) {
            auto& members = value.get_ref<nlohmann::json::object_t&>();
            while (!members.empty()) {
                auto member = members.extract(members.begin());
                if (member.mapped().is_structured()) pending.push_back(std::move(member.mapped()));
                pace.freed();  // the member's node and key, as `member` ends
            }
        } else if (value.is_array()) {
            auto& elements = value.get_ref<nlohmann::json::array_t&>();
            while (!elements.empty()) {
                if (elements.back().is_structured()) pending.push_back(std::move(elements.back()));
                elements.pop_back();
                pace.freed();
            }
        }
        pace.freed();  // the container itself, or a string
    }
}

namespace detail {
void releaseOnWorker(void* object, void (*release)(void*)) { worker().queue(object, release); }
}  // namespace detail

void waitForQueuedReleases() { worker().waitForAll(); }

}  // namespace coreUtility
