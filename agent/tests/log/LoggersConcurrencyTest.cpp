#include <gtest/gtest.h>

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

}  // namespace
