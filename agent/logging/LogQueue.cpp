/*
 * Moves log messages from the threads that log to one worker that writes them. A QueuedSink call
 * copies the message into an entry together with its target sink, and `push` links the entry at
 * the tail under the mutex. The worker unlinks entries from the head one at a time and writes each
 * with the mutex released, so a slow target delays only the worker. Destruction sets the stop flag
 * and joins the worker, which leaves only once the list is empty.
 */
#include "logging/LogQueue.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include "log.h"
#include "logging/YieldPace.h"

namespace zeph::logging {

namespace {

constexpr std::size_t kSharedCapacity = 32768;

// A sink that cannot write must not flood the OS log: one line a minute at most.
void reportWriteFailure(const char* what) {
    static std::mutex mutex;
    static std::chrono::steady_clock::time_point last{};
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        // The epoch value means nothing was reported yet; without that test, a failure within a
        // minute of the clock's own epoch would be suppressed.
        if (last != std::chrono::steady_clock::time_point{} && now - last < std::chrono::minutes(1)) return;
        last = now;
    }
    bootstrapLog(true, std::string("A log line could not be written: ") + what);
}

}  // namespace

// A capacity of 0 becomes 1, because `push` takes the first entry whenever size >= capacity and an
// empty list has none.
LogQueue::LogQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
    worker_ = std::thread([this] { work(); });
}

LogQueue::~LogQueue() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot test its wait condition, miss the change
        // and then sleep through the notification.
        stopping_ = true;
    }
    waiting_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void LogQueue::post(const spdlog::details::log_msg& message, std::shared_ptr<spdlog::sinks::sink> target) {
    Entry entry;
    entry.target = std::move(target);
    entry.time = message.time;
    entry.threadId = message.thread_id;
    entry.source = message.source;
    entry.level = message.level;
    // The length must fit 16 bits, so a longer name is cut at 65535. Name "dc" with payload
    // "ready" is stored as "dcready" and nameLength 2.
    const std::size_t nameLength = std::min<std::size_t>(message.logger_name.size(), std::numeric_limits<std::uint16_t>::max());
    entry.nameLength = static_cast<std::uint16_t>(nameLength);
    entry.text.reserve(nameLength + message.payload.size());
    entry.text.append(message.logger_name.data(), nameLength);
    entry.text.append(message.payload.data(), message.payload.size());
    push(std::move(entry));
}

void LogQueue::postFlush(std::shared_ptr<spdlog::sinks::sink> target) {
    Entry entry;
    entry.target = std::move(target);
    entry.flush = true;
    push(std::move(entry));
}

void LogQueue::push(Entry entry) {
    Entries added;
    added.push_back(std::move(entry));  // the node is made here, before the lock
    Entries dropped;                    // and a dropped one freed after it
    {
        std::lock_guard lock(mutex_);
        // At capacity 3 with A, B, C waiting, D unlinks A and leaves B, C, D. A queued flush takes
        // a place too, and can be dropped and counted likewise.
        if (entries_.size() >= capacity_) {
            dropped.splice(dropped.end(), entries_, entries_.begin());
            ++overruns_;
        }
        entries_.splice(entries_.end(), added);
    }
    waiting_.notify_one();
}

std::uint64_t LogQueue::overruns() const {
    std::lock_guard lock(mutex_);
    return overruns_;
}

void LogQueue::work() {
    YieldPace pace;
    for (;;) {
        Entries taken;  // freed once written, outside the lock
        {
            std::unique_lock lock(mutex_);
            if (entries_.empty()) pace.beforeSleep();
            waiting_.wait(lock, [&] { return stopping_ || !entries_.empty(); });
            if (entries_.empty()) return;  // stopping, and everything written
            taken.splice(taken.end(), entries_, entries_.begin());
        }
        // An exception leaving the thread function would terminate the process, so a failed write
        // costs only its own entry.
        try {
            write(taken.front());
        } catch (const std::exception& e) {
            reportWriteFailure(e.what());
        } catch (...) {
            reportWriteFailure("unknown exception");
        }
        pace.afterItem();
    }
}

void LogQueue::write(const Entry& entry) {
    if (!entry.target) return;
    if (entry.flush) {
        entry.target->flush();
        return;
    }
    // The target's own level is tested here, since the logger sees only the QueuedSink's level.
    if (!entry.target->should_log(entry.level)) return;
    const spdlog::string_view_t name(entry.text.data(), entry.nameLength);
    const spdlog::string_view_t payload(entry.text.data() + entry.nameLength, entry.text.size() - entry.nameLength);
    spdlog::details::log_msg message(entry.time, entry.source, name, entry.level, payload);
    // The constructor fills in the current thread, here the worker, so the logging thread's id is
    // put back.
    message.thread_id = entry.threadId;
    entry.target->log(message);
}

std::shared_ptr<LogQueue> sharedLogQueue() {
    static std::once_flag created;
    static std::shared_ptr<LogQueue> queue;
    std::call_once(created, [] { queue = std::make_shared<LogQueue>(kSharedCapacity); });
    return queue;
}

QueuedSink::QueuedSink(std::shared_ptr<LogQueue> queue, std::shared_ptr<spdlog::sinks::sink> target)
    : queue_(std::move(queue)), target_(std::move(target)) {}

void QueuedSink::log(const spdlog::details::log_msg& message) { queue_->post(message, target_); }

void QueuedSink::flush() { queue_->postFlush(target_); }

// This bypasses the queue: messages still waiting are formatted with the new pattern.
void QueuedSink::set_pattern(const std::string& pattern) { target_->set_pattern(pattern); }

void QueuedSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) { target_->set_formatter(std::move(formatter)); }

}  // namespace zeph::logging
