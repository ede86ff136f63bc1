#include "dlp/DecisionLRUCache.h"

namespace qorv::dlp_engine {

DecisionLRUCache::DecisionLRUCache(std::size_t capacity) : capacity_(capacity) {}

bool DecisionLRUCache::get(const DecisionKey& key, ACTION_TO_APPLY& out) {
    std::uint64_t ignored = 0;
    return get(key, out, ignored);
}

bool DecisionLRUCache::get(const DecisionKey& key, ACTION_TO_APPLY& out, std::uint64_t& generation) {
    {
        std::shared_lock lock(mutex_);
        const auto found = index_.find(key);
        if (found == index_.end()) {
            generation = generation_;
            return false;
        }
        if (found->second == entries_.begin()) {
            out = found->second->second;
            return true;
        }
    }
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) {
        generation = generation_;
        return false;
    }
    entries_.splice(entries_.begin(), entries_, found->second);
    out = found->second->second;
    return true;
}

void DecisionLRUCache::put(const DecisionKey& key, ACTION_TO_APPLY action) {
    std::lock_guard lock(mutex_);
    store(key, action);
}

void DecisionLRUCache::put(const DecisionKey& key, ACTION_TO_APPLY action, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation == generation_) store(key, action);
}

void DecisionLRUCache::store(const DecisionKey& key, ACTION_TO_APPLY action) {
    if (const auto found = index_.find(key); found != index_.end()) {
        found->second->second = action;
        entries_.splice(entries_.begin(), entries_, found->second);
        return;
    }
    entries_.emplace_front(key, action);
    try {
        index_.emplace(key, entries_.begin());
    } catch (...) {
        entries_.pop_front();  // keep list and index in step
        throw;
    }
    if (entries_.size() > capacity_) {
        index_.erase(entries_.back().first);
        entries_.pop_back();
    }
}

void DecisionLRUCache::clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    entries_.clear();
    ++generation_;
}

std::size_t DecisionLRUCache::size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
}

}  // namespace qorv::dlp_engine
