#include <gtest/gtest.h>
#include <spdlog/details/os.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/LogQueue.h"

namespace {

using zeph::logging::LogQueue;
using zeph::logging::QueuedSink;

// What the worker wrote, in order: each line's text, "<flush>" for a flush; optionally held at its
// first line until released, standing in for a disk that does not keep up.
class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> written() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    void holdFirst() { held_ = true; }
    bool waitHeld() {
        std::unique_lock lock(gate_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
    }
    void release() {
        {
            std::lock_guard lock(gate_);
            held_ = false;
        }
        changed_.notify_all();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        {
            std::unique_lock lock(gate_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !held_; });
        }
        spdlog::memory_buf_t text;
        formatter_->format(message, text);
        std::string line = fmt::to_string(text);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        written_.push_back(line);
    }
    void flush_() override { written_.push_back("<flush>"); }

private:
    std::vector<std::string> written_;
    std::mutex gate_;
    std::condition_variable changed_;
    bool held_ = false;
    bool entered_ = false;
};

std::shared_ptr<spdlog::logger> loggerOn(const std::shared_ptr<LogQueue>& queue, const std::shared_ptr<RecordingSink>& sink) {
    auto logger = std::make_shared<spdlog::logger>("queued", std::make_shared<QueuedSink>(queue, sink));
    logger->set_pattern("[%n] [%l] [thread %t] %v");
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::warn);
    return logger;
}

// Lines of several threads keep each thread's order, carry the writer's thread and the logger's
// name, and a flush is written after the lines queued before it; the queue's end writes whatever
// still waits.
TEST(LogQueue, WritesInOrderFlushesAfterEarlierLinesAndDrainsAtItsEnd) {
    auto sink = std::make_shared<RecordingSink>();
    std::vector<std::string> expectedEnd;
    {
        auto queue = std::make_shared<LogQueue>(100'000);
        auto logger = loggerOn(queue, sink);
        constexpr int kThreads = 4;
        constexpr int kLines = 500;
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) logger->info("t{} {}", t, i);
            });
        }
        for (auto& writer : writers) writer.join();
        logger->warn("last");
    }  // the logger and the queue end here: the queue writes everything first
    const std::vector<std::string> written = sink->written();
    ASSERT_EQ(written.size(), 4u * 500u + 2u);
    EXPECT_EQ(written[written.size() - 1], "<flush>");
    EXPECT_EQ(written[written.size() - 2].substr(0, 17), "[queued] [warning");
    std::vector<int> next(4, 0);
    const std::string self = std::to_string(spdlog::details::os::thread_id());
    for (std::size_t i = 0; i + 2 < written.size(); ++i) {
        const std::string& line = written[i];
        ASSERT_EQ(line.rfind("[queued] [info] [thread ", 0), 0u) << line;
        EXPECT_EQ(line.find("[thread " + self + "]"), std::string::npos) << "the worker's thread, not the writer's";
        const std::size_t at = line.find("] t");
        const int thread = line[at + 3] - '0';
        const int number = std::stoi(line.substr(at + 5));
        EXPECT_EQ(number, next[static_cast<std::size_t>(thread)]++) << line;
    }
}

// A full queue drops its oldest message for the newest and counts it; the writer never waits.
TEST(LogQueue, AFullQueueDropsTheOldestAndCountsIt) {
    auto sink = std::make_shared<RecordingSink>();
    sink->holdFirst();
    auto queue = std::make_shared<LogQueue>(8);
    auto logger = loggerOn(queue, sink);
    logger->info("held");
    ASSERT_TRUE(sink->waitHeld());
    for (int i = 0; i < 20; ++i) logger->debug("{}", i);
    EXPECT_EQ(queue->overruns(), 12u);
    sink->release();
    queue.reset();
    logger.reset();  // the last owner: the queue drains here
    const std::vector<std::string> written = sink->written();
    ASSERT_EQ(written.size(), 9u);
    EXPECT_TRUE(written[0].ends_with("] held")) << written[0];
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(written[i + 1].ends_with("] " + std::to_string(12 + i))) << written[i + 1];
    }
}

}  // namespace
