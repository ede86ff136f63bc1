// An object made to be released on the worker is never released by the thread that drops it last,
// and not before that thread lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "coreUtility/ReleaseOnWorker.h"

namespace {

struct Watched {
    explicit Watched(std::atomic<std::thread::id>* where) : releasedOn(where) {}
    std::atomic<std::thread::id>* releasedOn;
    ~Watched() { releasedOn->store(std::this_thread::get_id()); }
};

TEST(ReleaseOnWorker, TheLastHoldersThreadNeverReleasesTheObject) {
    std::atomic<std::thread::id> releasedOn{};
    std::shared_ptr<const Watched> shared =
        coreUtility::sharedReleasedOnWorker(std::make_unique<const Watched>(&releasedOn));
    std::thread holder([copy = shared]() mutable { copy.reset(); });
    holder.join();
    EXPECT_EQ(releasedOn.load(), std::thread::id{}) << "released while still held";

    shared.reset();  // the last holder
    coreUtility::waitForQueuedReleases();
    EXPECT_NE(releasedOn.load(), std::thread::id{});
    EXPECT_NE(releasedOn.load(), std::this_thread::get_id());
}

}  // namespace
