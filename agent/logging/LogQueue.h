#pragma once
// The one logging thread every logger of the daemon shares, and the sink that hands it messages.
//
// A logger writes through a `QueuedSink`: the caller's thread captures the message (time, thread,
// source, level, text) into the queue and returns; the worker formats and writes it to the real
// sink (the rotating file), in order. When `capacity` messages wait, the oldest is dropped to make
// room, so no writer ever waits for the disk. A flush is queued like a message.
//
// A queued message holds only what it carries (about a hundred bytes plus its text) and the queue
// holds only the messages waiting, so an idle daemon keeps no room for a full queue resident.
//
// Nothing is allocated or freed under the queue's lock: a message's node is made before the lock
// and linked in, and a dropped or written one is unlinked and freed after it. A free can wait on
// another thread's allocator (say, one releasing a large document), and every thread that logs
// would then queue behind the holder of this lock.

#include <spdlog/sinks/sink.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zeph::logging {

class LogQueue {
public:
    explicit LogQueue(std::size_t capacity);
    // Writes every message still waiting, then ends the worker.
    ~LogQueue();
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    // Never waits for the worker: a full queue drops its oldest message.
    void post(const spdlog::details::log_msg& message, std::shared_ptr<spdlog::sinks::sink> target);
    void postFlush(std::shared_ptr<spdlog::sinks::sink> target);

    std::size_t capacity() const { return capacity_; }
    // Messages dropped at a full queue since the start.
    std::uint64_t overruns() const;

private:
    struct Entry {
        std::shared_ptr<spdlog::sinks::sink> target;
        spdlog::log_clock::time_point time;
        std::size_t threadId = 0;
        spdlog::source_loc source;
        spdlog::level::level_enum level = spdlog::level::info;
        bool flush = false;
        std::uint16_t nameLength = 0;  // the logger's name, then the message, in `text`
        std::string text;
    };

    using Entries = std::list<Entry>;

    void push(Entry entry);
    void work();
    static void write(const Entry& entry);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable waiting_;
    Entries entries_;
    std::uint64_t overruns_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

// The process's queue: 32768 messages and one worker, made on first use.
std::shared_ptr<LogQueue> sharedLogQueue();

// Hands every message to `queue`, whose worker writes it to `target`. The logger in front of it
// may be called from any thread.
class QueuedSink final : public spdlog::sinks::sink {
public:
    QueuedSink(std::shared_ptr<LogQueue> queue, std::shared_ptr<spdlog::sinks::sink> target);

    void log(const spdlog::details::log_msg& message) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    const std::shared_ptr<LogQueue> queue_;
    const std::shared_ptr<spdlog::sinks::sink> target_;
};

}  // namespace zeph::logging
