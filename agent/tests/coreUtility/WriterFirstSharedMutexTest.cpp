#include "coreUtility/WriterFirstSharedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Readers that take the lock back to back, overlapping one another, never leave it free; a
// writer must still get its turns while they run. Bounded: each reader stops after a fixed number
// of reads at the latest.
TEST(WriterFirstSharedMutex, AWriterGetsInWhileReadersKeepComing) {
    coreUtility::WriterFirstSharedMutex mutex;
    constexpr int kWriterRounds = 50;
    constexpr int kMaxReads = 2'000'000;
    std::atomic<bool> writerDone{false};
    std::atomic<int> readersStarted{0};
    std::atomic<int> readersThatOutlastedTheWriter{0};
    int shared = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            ++readersStarted;
            int reads = 0;
            for (; reads < kMaxReads && !writerDone; ++reads) {
                std::shared_lock lock(mutex);
                volatile int seen = shared;
                (void)seen;
            }
            if (reads < kMaxReads) ++readersThatOutlastedTheWriter;
        });
    }
    std::thread writer([&] {
        while (readersStarted < 4) std::this_thread::yield();
        for (int i = 0; i < kWriterRounds; ++i) {
            std::unique_lock lock(mutex);
            ++shared;
        }
        writerDone = true;
    });
    writer.join();
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(shared, kWriterRounds);
    EXPECT_EQ(readersThatOutlastedTheWriter.load(), 4);
}

// The attempts never wait: each is answered from who holds the lock now (asked from another
// thread, as a holder of this non-recursive lock never asks again).
TEST(WriterFirstSharedMutex, AttemptsTakeTheLockOnlyWhenNoWriterHoldsOrAwaitsIt) {
    enum class Held { Nobody, Shared, Exclusive };
    struct Case {
        Held held;
        bool exclusiveTaken;
        bool sharedTaken;
    };
    const Case cases[] = {
        {Held::Nobody, true, true},
        {Held::Shared, false, true},
        {Held::Exclusive, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.held));
        coreUtility::WriterFirstSharedMutex mutex;
        if (c.held == Held::Shared) mutex.lock_shared();
        if (c.held == Held::Exclusive) mutex.lock();
        bool exclusiveTaken = false;
        bool sharedTaken = false;
        std::thread([&] {
            exclusiveTaken = mutex.try_lock();
            if (exclusiveTaken) mutex.unlock();
            sharedTaken = mutex.try_lock_shared();
            if (sharedTaken) mutex.unlock_shared();
        }).join();
        EXPECT_EQ(exclusiveTaken, c.exclusiveTaken);
        EXPECT_EQ(sharedTaken, c.sharedTaken);
        if (c.held == Held::Shared) mutex.unlock_shared();
        if (c.held == Held::Exclusive) mutex.unlock();
    }
}

}  // namespace
