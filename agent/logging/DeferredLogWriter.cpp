#include "logging/DeferredLogWriter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "log.h"
#include "logging/YieldPace.h"

namespace zeph::logging {

namespace {

// A handing thread's own return list: the writer hands each written closure back here, and the
// thread frees it at its next hand-over. A closure and its node are made in the allocator arena of
// the thread that handed them over; freed on the writer, each free would take that arena's lock,
// and the delivery thread allocating its next decision there would wait behind the writer (for
// milliseconds when the scheduler takes the writer off its processor with the lock held).
struct ReturnedNode;
class ReturnList {
public:
    ReturnList() = default;
    ReturnList(const ReturnList&) = delete;
    ReturnList& operator=(const ReturnList&) = delete;
    // What is still here once neither the thread nor the writer holds the list.
    ~ReturnList() {
        freeAll(returned_.exchange(nullptr, std::memory_order_acquire));
        freeAll(freeing_);
    }

    // The writer's side.
    void giveBack(ReturnedNode* node);
    // The handing thread's side: a few closures per hand-over, never a whole backlog at once (a
    // writer that caught up on tens of thousands of lines would otherwise hold one decision for
    // milliseconds). Each hand-over adds one, so the list still empties.
    void freeSomeReturned();

private:
    static constexpr int kFreedPerHandOver = 4;
    static void freeAll(ReturnedNode* node);
    std::atomic<ReturnedNode*> returned_{nullptr};
    ReturnedNode* freeing_ = nullptr;  // taken off `returned_`; only the handing thread touches it
};

struct ReturnedNode {
    std::function<void()> write;
    std::atomic<ReturnedNode*> next{nullptr};   // the writer's queue
    std::shared_ptr<ReturnList> home;           // where it goes once written; none for the start node
    ReturnedNode* nextReturned = nullptr;       // the return list
};

void ReturnList::giveBack(ReturnedNode* node) {
    node->nextReturned = returned_.load(std::memory_order_relaxed);
    while (!returned_.compare_exchange_weak(node->nextReturned, node, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
}

void ReturnList::freeSomeReturned() {
    if (freeing_ == nullptr) freeing_ = returned_.exchange(nullptr, std::memory_order_acquire);
    for (int freed = 0; freed < kFreedPerHandOver && freeing_ != nullptr; ++freed) {
        ReturnedNode* next = freeing_->nextReturned;
        delete freeing_;
        freeing_ = next;
    }
}

void ReturnList::freeAll(ReturnedNode* node) {
    while (node != nullptr) {
        ReturnedNode* next = node->nextReturned;
        delete node;
        node = next;
    }
}

// This thread's return list, made on its first hand-over; the writer keeps it alive for the
// closures it still holds after the thread has ended.
const std::shared_ptr<ReturnList>& returnListOfThisThread() {
    thread_local const std::shared_ptr<ReturnList> list = std::make_shared<ReturnList>();
    return list;
}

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
        const std::shared_ptr<ReturnList>& home = returnListOfThisThread();
        home->freeSomeReturned();
        auto* node = new Node;
        node->write = std::move(write);
        node->home = home;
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
    using Node = ReturnedNode;

    // The oldest closure handed over, or nothing yet (a push may be half done: its link not set).
    // The one taken before, written by now, goes back to the thread that made it.
    Node* takeOldest() {
        Node* next = tail_->next.load(std::memory_order_acquire);
        if (next == nullptr) return nullptr;
        if (std::shared_ptr<ReturnList> home = std::move(tail_->home)) {
            home->giveBack(tail_);
        } else {
            delete tail_;  // the start node, made with the writer
        }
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
                // The closure stays whole: the thread that made it frees it, once it is given back.
                pending_.fetch_sub(1, std::memory_order_relaxed);
                ++written;
                pace_.afterItem();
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
                pace_.beforeSleep();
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
            pace_.beforeSleep();
            work_.wait_for(lock, std::chrono::seconds(1),
                           [&] { return !sleeping_.load() || stopping_.load(std::memory_order_acquire); });
            sleeping_.store(false);
        }
        std::lock_guard lock(mutex_);
        stopped_ = true;
        done_.notify_all();
    }

    Node* tail_ = new Node;  // the last closure taken (or the start)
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
    YieldPace pace_;  // the writer's thread alone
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
