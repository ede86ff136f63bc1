/*
 * Hands work from push to pop in arrival order, with the queue and its byte total changed together
 * under one mutex. One condition variable serves both pushers waiting for room and poppers waiting
 * for work, hence notify_all.
 */
#include "responseExecute/DirectiveIntake.h"

#include <algorithm>

bool DirectiveIntake::fullLocked(std::size_t adding) const {
    // Without this, an entry larger than the byte bound would never fit and its pusher would wait
    // until close.
    if (queue_.empty()) return false;
    return queue_.size() + 1 > bound_.entries || bytes_ + adding > bound_.bytes;
}

DirectiveIntake::Pushed DirectiveIntake::push(DirectiveWork work) {
    std::unique_lock lock(mutex_);
    bool droppedOne = false;
    for (;;) {
        if (closed_) return Pushed::Closed;
        if (!fullLocked(work.bytes)) break;
        // Dropping one refusal may free too few bytes, so the loop tests the bound again after
        // each.
        const auto refusal = std::find_if(queue_.begin(), queue_.end(), [](const DirectiveWork& w) { return !w.directive; });
        if (refusal != queue_.end()) {
            bytes_ -= refusal->bytes;
            queue_.erase(refusal);
            ++dropped_;
            droppedOne = true;
            continue;
        }
        changed_.wait(lock);
    }
    bytes_ += work.bytes;
    queue_.push_back(std::move(work));
    lock.unlock();
    changed_.notify_all();
    return droppedOne ? Pushed::QueuedDroppingOldestRefusal : Pushed::Queued;
}

std::optional<DirectiveWork> DirectiveIntake::pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    // Tested before the queue, so entries left at close stay queued.
    if (closed_) return std::nullopt;
    DirectiveWork work = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= work.bytes;
    lock.unlock();
    changed_.notify_all();
    return work;
}

void DirectiveIntake::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void DirectiveIntake::reopen() {
    std::lock_guard lock(mutex_);
    closed_ = false;
}

std::size_t DirectiveIntake::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::uint64_t DirectiveIntake::droppedRefusals() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}
