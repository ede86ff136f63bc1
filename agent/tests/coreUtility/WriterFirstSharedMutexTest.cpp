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

}  // namespace
