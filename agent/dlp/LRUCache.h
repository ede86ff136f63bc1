#pragma once
// A bounded map that forgets the least recently used entry first. Values go in and come out by
// copy, so no caller ever holds a pointer into the cache. One lock guards everything; a hit takes
// it exclusively when it reorders the recency list. Entries are held as shared immutable
// values, so the lock covers only the lookup and the reordering: the (possibly large) value is
// copied in before the lock and out after it, which keeps concurrent readers from queueing.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

template <typename Key, typename Value>
class LRUCache {
public:
    explicit LRUCache(std::int32_t capacity) : capacity_(capacity) {
        if (capacity <= 0) throw std::logic_error("LRUCache capacity must be > 0");
    }
    LRUCache(const LRUCache&) = delete;
    LRUCache& operator=(const LRUCache&) = delete;

    bool get(const Key& key, Value& value) {
        std::shared_ptr<const Value> held;
        {
            // The most recent entry needs no reordering, so repeated reads of one path share the lock.
            std::shared_lock lock(mutex_);
            const auto found = index_.find(key);
            if (found == index_.end()) return false;
            if (found->second == order_.begin()) held = found->second->second;
        }
        if (!held) {
            std::unique_lock lock(mutex_);
            const auto found = index_.find(key);
            if (found == index_.end()) return false;
            order_.splice(order_.begin(), order_, found->second);
            held = found->second->second;
        }
        value = *held;
        return true;
    }

    void put(const Key& key, const Value& value) {
        auto held = std::make_shared<const Value>(value);
        std::shared_ptr<const Value> replaced;  // released after the lock
        std::unique_lock lock(mutex_);
        if (const auto found = index_.find(key); found != index_.end()) {
            replaced = std::exchange(found->second->second, std::move(held));
            order_.splice(order_.begin(), order_, found->second);
            return;
        }
        if (index_.size() == static_cast<std::size_t>(capacity_)) {
            replaced = std::move(order_.back().second);
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, std::move(held));
        index_.emplace(key, order_.begin());
    }

    std::size_t size() const {
        std::shared_lock lock(mutex_);
        return index_.size();
    }

private:
    using Entries = std::list<std::pair<Key, std::shared_ptr<const Value>>>;  // most recently used first

    mutable std::shared_mutex mutex_;
    std::int32_t capacity_;
    Entries order_;
    std::unordered_map<Key, typename Entries::iterator> index_;
};
