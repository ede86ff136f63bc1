// An object made to be released on the worker is never released by the thread that drops it last,
// and not before that thread lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

// Documents of each shape are emptied whole, without recursion, with a pause after every slice of
// blocks, so that the allocator's lock is left free between slices.
TEST(ReleaseOnWorker, ADocumentIsEmptiedInPacedSlices) {
    using nlohmann::json;
    using coreUtility::ReleasePace;
    struct Case {
        const char* what;
        json document;
        std::size_t blocks;  // at least this many nodes and texts to free
    };
    // Made by moves only: a copy of a deeply nested document would recurse.
    const auto members = [] {
        json made = json::object();
        for (int i = 0; i < 10'000; ++i) made["member " + std::to_string(i)] = i;
        return made;
    };
    const auto texts = [] {
        json made = json::array();
        for (int i = 0; i < 10'000; ++i) made.push_back("a text long enough to have a block of its own " + std::to_string(i));
        return made;
    };
    const auto nested = [] {
        json made = json::array();
        for (int i = 0; i < 100'000; ++i) {
            json outer = json::array();
            outer.push_back(std::move(made));
            made = std::move(outer);
        }
        return made;
    };
    json mixed = json::object();
    mixed["policies"] = texts();
    mixed["groups"] = json::object();
    mixed["groups"]["g"] = members();
    mixed["deep"] = nested();
    std::vector<Case> cases;
    cases.push_back({"object of numbers", members(), 10'000});
    cases.push_back({"array of texts", texts(), 10'000});
    cases.push_back({"100,000 nested arrays", nested(), 100'000});
    cases.push_back({"all of them in one", std::move(mixed), 120'000});
    cases.push_back({"a scalar", json(7), 0});
    for (Case& c : cases) {
        ReleasePace pace;
        coreUtility::emptyJsonInSlices(c.document, pace);
        EXPECT_TRUE(c.document.is_null()) << c.what;
        EXPECT_GE(pace.pauses(), c.blocks / ReleasePace::kSliceBlocks) << c.what;
    }
}

// An object released in slices is emptied and deleted on the worker, not by its last holder.
struct Emptied {
    std::atomic<std::thread::id>* emptiedOn;
};

void noteWhereEmptied(Emptied& object, coreUtility::ReleasePace&) { object.emptiedOn->store(std::this_thread::get_id()); }

TEST(ReleaseOnWorker, AnObjectReleasedInSlicesIsEmptiedOnTheWorker) {
    std::atomic<std::thread::id> emptiedOn{};
    std::shared_ptr<const Emptied> shared =
        coreUtility::sharedReleasedOnWorkerInSlices<&noteWhereEmptied>(std::make_unique<Emptied>(Emptied{&emptiedOn}));
    shared.reset();
    coreUtility::waitForQueuedReleases();
    EXPECT_NE(emptiedOn.load(), std::thread::id{});
    EXPECT_NE(emptiedOn.load(), std::this_thread::get_id());
}

}  // namespace
