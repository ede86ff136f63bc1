#include "logging/DeferredLogWriter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "log.h"

namespace zeph::logging {

namespace {

// Closures travel on a linked list that delivery threads push onto with one atomic exchange (no
// lock, so a preempted thread never holds up another); the writer alone takes them off in order.
class Writer {
public:
    Writer() : thread_([this] { run(); }) {}

    // False when the writer has stopped: the caller writes the lines itself.
    bool handOver(std::function<void()>& write) {
        if (stopping_.load(std::memory_order_acquire)) return false;
        if (pending_.fetch_add(1, std::memory_order_relaxed) >= kMaxPending) {
            pending_.fetch_sub(1, std::memory_order_relaxed);
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        handedOver_.fetch_add(1, std::memory_order_relaxed);
        auto* node = new Node{std::move(write), nullptr};
        Node* previous = head_.exchange(node, std::memory_order_seq_cst);
        previous->next.store(node, std::memory_order_release);
        // Only a sleeping writer needs the wake-up (a system call); a busy one finds the closure.
        if (sleeping_.load(std::memory_order_seq_cst) && sleeping_.exchange(false, std::memory_order_seq_cst)) {
            std::lock_guard lock(mutex_);
            work_.notify_one();
        }
        return true;
    }

    bool drain(std::chrono::milliseconds limit) {
        const std::uint64_t target = handedOver_.load(std::memory_order_acquire);
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, limit, [&] { return finished_ >= target || stopped_; });
    }

    void stop() {
        stopping_.store(true, std::memory_order_release);
        {
            std::lock_guard lock(mutex_);
            sleeping_.store(false);
            work_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Node {
        std::function<void()> write;
        std::atomic<Node*> next;
    };

    // The oldest closure handed over, or nothing yet (a push may be half done: its link not set).
    Node* takeOldest() {
        Node* next = tail_->next.load(std::memory_order_acquire);
        if (next == nullptr) return nullptr;
        delete tail_;
        tail_ = next;
        return next;
    }

    void run() {
        // A quiet second of polls every millisecond, then sleep until woken.
        constexpr auto kPoll = std::chrono::milliseconds(1);
        constexpr int kPollsBeforeSleep = 1'000;
        int idlePolls = 0;
        while (true) {
            std::uint64_t written = 0;
            while (Node* node = takeOldest()) {
                try {
                    node->write();
                } catch (...) {
                    // A line that could not be written is lost; the next ones are not.
                }
                node->write = nullptr;
                pending_.fetch_sub(1, std::memory_order_relaxed);
                ++written;
            }
            if (const std::uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed); dropped > 0) {
                LOG_WARN(LOGGER, "Log writer fell behind: the lines of {} decisions were dropped", dropped);
            }
            std::unique_lock lock(mutex_);
            finished_ += written;
            if (written > 0) done_.notify_all();
            if (stopping_.load(std::memory_order_acquire) && tail_->next.load(std::memory_order_acquire) == nullptr) break;
            if (written > 0) idlePolls = 0;
            if (written > 0 || ++idlePolls < kPollsBeforeSleep) {
                // While lines keep coming, the writer looks again shortly rather than being woken:
                // a wake-up would be a system call on the delivery thread.
                lock.unlock();
                std::this_thread::sleep_for(kPoll);
                continue;
            }
            sleeping_.store(true, std::memory_order_seq_cst);
            if (tail_->next.load(std::memory_order_seq_cst) != nullptr) {
                sleeping_.store(false);
                continue;
            }
            // Asleep after a quiet second: the next pusher wakes it; the time-out covers a push
            // caught halfway (its link not yet set when the list was read).
            work_.wait_for(lock, std::chrono::seconds(1),
                           [&] { return !sleeping_.load() || stopping_.load(std::memory_order_acquire); });
            sleeping_.store(false);
        }
        std::lock_guard lock(mutex_);
        stopped_ = true;
        done_.notify_all();
    }

    Node* tail_ = new Node{nullptr, nullptr};  // the last closure taken (or the start)
    std::atomic<Node*> head_{tail_};          // the last closure handed over
    std::atomic<std::size_t> pending_{0};
    std::atomic<std::uint64_t> handedOver_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::uint64_t finished_ = 0;
    bool stopped_ = false;
    std::thread thread_;
};

// Made once and never freed: delivery threads may hand over lines up to the process's exit.
std::atomic<Writer*> gWriter{nullptr};

void stopAtExit() {
    if (Writer* writer = gWriter.load(std::memory_order_acquire)) writer->stop();
}

}  // namespace

void startDeferredLogWriter() {
    static std::once_flag started;
    std::call_once(started, [] {
        gWriter.store(new Writer, std::memory_order_release);
        // Registered after the loggers were made: it runs before they are destroyed.
        std::atexit(stopAtExit);
    });
}

void writeLinesOffThread(std::function<void()> write) noexcept {
    try {
        Writer* writer = gWriter.load(std::memory_order_acquire);
        if (writer != nullptr && writer->handOver(write)) return;
        write();
    } catch (...) {
        // Best effort: a line that could not be written never fails its caller.
    }
}

bool drainDeferredLogWriter(std::chrono::milliseconds limit) {
    Writer* writer = gWriter.load(std::memory_order_acquire);
    return writer == nullptr || writer->drain(limit);
}

}  // namespace zeph::logging
