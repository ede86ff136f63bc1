#include <gtest/gtest.h>

#include <atomic>
#include <utility>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "TempRoot.h"
#include "log.h"
#include "logging/DeferredLogWriter.h"
#include "paths/ZephPaths.h"

namespace {

// Many threads on one logger: every line arrives whole, and each thread's lines keep their order.
// The logger is created once and never destroyed, as in the daemon: the logging worker runs in
// spdlog's own (uninstrumented) library, so tearing a logger down would show ThreadSanitizer a
// destruction whose ordering it cannot see.
TEST(LoggersConcurrency, ConcurrentWritersKeepEachThreadsOrder) {
    zeph::testing::TempRoot root;
    std::shared_ptr<spdlog::logger> events;
    ASSERT_TRUE(logInitForEvents(events, "ConcurrentEvents", root.at(zeph::paths::kEventsLog), false, 500ULL << 20, 4));
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;  // all fit in the queue: nothing may be dropped
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &events] {
            for (int i = 0; i < kPerThread; ++i) LOG_INFO(events, "{} {}", t, i);
        });
    }
    for (auto& writer : writers) writer.join();
    ASSERT_TRUE(flushAllLoggers(std::chrono::seconds(60)));

    std::istringstream text(root.readFile(zeph::paths::kEventsLog));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u + kThreads * kPerThread);
    std::vector<int> next(kThreads, 0);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%d %d", &thread, &index), 2) << lines[i];
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << lines[i];
        ASSERT_EQ(index, next[thread]) << "thread " << thread;
        ++next[thread];
    }
}

// Lines handed to the log writer by many threads at once: each thread's closures run in the
// order it handed them over, every one of them, and a flush waits for the writer first.
TEST(LoggersConcurrency, HandedOverLinesArriveInEachThreadsOrder) {
    zeph::testing::TempRoot root;
    std::shared_ptr<spdlog::logger> events;
    ASSERT_TRUE(logInitForEvents(events, "HandedOverEvents", root.at(zeph::paths::kEventsLog), false, 500ULL << 20, 4));
    zeph::logging::startDeferredLogWriter();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;  // far below the writer's backlog and the loggers' queue
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &events] {
            for (int i = 0; i < kPerThread; ++i) {
                zeph::logging::writeLinesOffThread([t, i, &events] { LOG_INFO(events, "{} {}", t, i); });
            }
        });
    }
    for (auto& writer : writers) writer.join();
    ASSERT_TRUE(flushAllLoggers(std::chrono::seconds(60)));

    std::istringstream text(root.readFile(zeph::paths::kEventsLog));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u + kThreads * kPerThread);
    std::vector<int> next(kThreads, 0);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%d %d", &thread, &index), 2) << lines[i];
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << lines[i];
        ASSERT_EQ(index, next[thread]) << "thread " << thread;
        ++next[thread];
    }
}

// A closure is made where it is handed over and must be freed there too (freed on the writer, it
// would meet the handing thread in that thread's allocator arena): once written, it comes back
// and the handing thread frees it at a later hand-over.
TEST(LoggersConcurrency, AHandedOverClosureIsFreedOnTheThreadThatHandedItOver) {
    zeph::logging::startDeferredLogWriter();
    struct RecordsWhereFreed {
        std::atomic<std::thread::id>* freedOn = nullptr;
        RecordsWhereFreed() = default;
        explicit RecordsWhereFreed(std::atomic<std::thread::id>* where) : freedOn(where) {}
        RecordsWhereFreed(RecordsWhereFreed&& other) noexcept : freedOn(std::exchange(other.freedOn, nullptr)) {}
        RecordsWhereFreed(const RecordsWhereFreed& other) : freedOn(other.freedOn) {}  // std::function copies
        ~RecordsWhereFreed() {
            if (freedOn != nullptr) freedOn->store(std::this_thread::get_id());
        }
    };
    std::atomic<std::thread::id> freedOn{};
    std::atomic<int> written{0};
    std::thread::id handing;
    std::thread([&] {
        handing = std::this_thread::get_id();
        RecordsWhereFreed recorder(&freedOn);
        zeph::logging::writeLinesOffThread([recorder = std::move(recorder), &written] { written.fetch_add(1); });
        zeph::logging::writeLinesOffThread([&written] { written.fetch_add(1); });  // the writer takes it, so the first goes back
        ASSERT_TRUE(zeph::logging::drainDeferredLogWriter(std::chrono::seconds(60)));
        zeph::logging::writeLinesOffThread([] {});
    }).join();
    EXPECT_EQ(written.load(), 2);
    EXPECT_EQ(freedOn.load(), handing);
}

// A writer that caught up on a backlog gives it all back at once; the next hand-over must not pay
// for freeing all of it (one decision held for milliseconds), yet every closure is freed in time.
TEST(LoggersConcurrency, OneHandOverFreesOnlyAFewOfABacklogAndLaterOnesFreeTheRest) {
    zeph::logging::startDeferredLogWriter();
    struct CountsFrees {
        std::atomic<int>* freed = nullptr;
        CountsFrees() = default;
        explicit CountsFrees(std::atomic<int>* counter) : freed(counter) {}
        CountsFrees(CountsFrees&& other) noexcept : freed(std::exchange(other.freed, nullptr)) {}
        CountsFrees(const CountsFrees& other) : freed(other.freed) {}  // std::function copies
        ~CountsFrees() {
            if (freed != nullptr) freed->fetch_add(1);
        }
    };
    constexpr int kBacklog = 2000;
    std::atomic<int> freed{0};
    int freedByOneHandOver = -1;
    int handOversToFreeAll = 0;
    std::thread([&] {
        for (int i = 0; i < kBacklog; ++i) {
            zeph::logging::writeLinesOffThread([counter = CountsFrees(&freed)] {});
        }
        zeph::logging::writeLinesOffThread([] {});  // the writer takes it, so the last counted one goes back
        ASSERT_TRUE(zeph::logging::drainDeferredLogWriter(std::chrono::seconds(60)));
        const int before = freed.load();
        zeph::logging::writeLinesOffThread([] {});
        freedByOneHandOver = freed.load() - before;
        while (freed.load() < kBacklog && handOversToFreeAll < 4 * kBacklog) {
            zeph::logging::writeLinesOffThread([] {});
            ASSERT_TRUE(zeph::logging::drainDeferredLogWriter(std::chrono::seconds(60)));
            ++handOversToFreeAll;
        }
    }).join();
    EXPECT_GE(freedByOneHandOver, 1);
    EXPECT_LE(freedByOneHandOver, 16);
    EXPECT_EQ(freed.load(), kBacklog);
}

}  // namespace
