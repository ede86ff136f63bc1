#pragma once
// A block list in a hash set behind its own reader-writer lock; no size bound.

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "responseExecute/IBlockList.h"

template <typename T>
class HashTableBlockList final : public IBlockList<T> {
public:
    bool Add(const T& key) override {
        std::unique_lock lock(mutex_);
        return keys_.insert(key).second;
    }
    bool Remove(const T& key) override {
        std::unique_lock lock(mutex_);
        return keys_.erase(key) > 0;
    }
    bool Contains(const T& key) const override {
        std::shared_lock lock(mutex_);
        return keys_.count(key) > 0;
    }
    void Clear() override {
        std::unique_lock lock(mutex_);
        keys_.clear();
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_set<T> keys_;
};
