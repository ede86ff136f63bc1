#pragma once
// A bounded map that forgets entries nobody has read lately first. Values go in and come out by
// copy, so no caller ever holds a pointer into the cache; keep them small (a status, a label, an
// answer), as every hit copies one.
//
// Readers run side by side: a hit takes its shard's lock shared and only marks the entry as
// recently used, instead of moving it in a recency list under an exclusive lock. When a shard is
// full, a new key replaces the first entry at the clock hand that was not read or rewritten since
// the hand last passed it (the second-chance approximation of least-recently-used: a key that was
// just read survives the next store). Keys are spread over shards by hash, each with its own lock
// and its share of the capacity, so readers and the scanner's stores on other keys do not meet. A
// store waiting for its shard holds off new readers, so a stream of hits never keeps it out.
//
// clear() moves a generation count on; a value worked out from state that a clear has since
// replaced is dropped when it is offered with the generation read before the work began.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "coreUtility/WriterFirstSharedMutex.h"

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class LRUCache {
public:
    using Generation = std::uint64_t;

    // `shards` is rounded up to a power of two and never exceeds the capacity.
    explicit LRUCache(std::int32_t capacity, std::size_t shards = 1) {
        if (capacity <= 0) throw std::logic_error("LRUCache capacity must be > 0");
        std::size_t count = 1;
        while (count < shards && count * 2 <= static_cast<std::size_t>(capacity)) count *= 2;
        shardMask_ = count - 1;
        shards_.reserve(count);
        const auto total = static_cast<std::size_t>(capacity);
        for (std::size_t i = 0; i < count; ++i) {
            shards_.push_back(std::make_unique<Shard>(total / count + (i < total % count ? 1 : 0)));
        }
    }
    LRUCache(const LRUCache&) = delete;
    LRUCache& operator=(const LRUCache&) = delete;

    // On a hit copies the value out and marks the entry recently used; a miss leaves `value` alone.
    bool get(const Key& key, Value& value) {
        Shard& shard = shardFor(key);
        std::shared_lock lock(shard.mutex);
        const auto found = shard.index.find(key);
        if (found == shard.index.end()) return false;
        value = found->second.value;
        found->second.markUsed();
        return true;
    }

    // As above; `generation` receives the generation current before the lookup, for `put`.
    bool get(const Key& key, Value& value, Generation& generation) {
        generation = generation_.load(std::memory_order_acquire);
        return get(key, value);
    }

    // Stores a copy under the key as recently used, replacing a shard's unused entry when full.
    void put(const Key& key, const Value& value) {
        Shard& shard = shardFor(key);
        std::unique_lock lock(shard.mutex);
        store(shard, key, value);
    }

    // The same, unless a clear() came after `generation` was read.
    void put(const Key& key, const Value& value, Generation generation) {
        Shard& shard = shardFor(key);
        std::unique_lock lock(shard.mutex);
        if (generation_.load(std::memory_order_acquire) != generation) return;
        store(shard, key, value);
    }

    void clear() {
        // Moved on first: a put that checks after this drops its value; one that checked before
        // holds the shard's lock, so the shard is emptied after it.
        generation_.fetch_add(1, std::memory_order_acq_rel);
        for (auto& shard : shards_) {
            std::unique_lock lock(shard->mutex);
            shard->ring.clear();
            shard->index.clear();
            shard->hand = 0;
        }
    }

    std::size_t size() const {
        std::size_t total = 0;
        for (const auto& shard : shards_) {
            std::shared_lock lock(shard->mutex);
            total += shard->index.size();
        }
        return total;
    }

private:
    struct Entry {
        explicit Entry(const Value& stored) : value(stored) {}
        void markUsed() const {
            // Read first: a hot entry's cache line is not written by every reader.
            if (!used.load(std::memory_order_relaxed)) used.store(true, std::memory_order_relaxed);
        }
        Value value;
        mutable std::atomic<bool> used{false};
    };
    using Index = std::unordered_map<Key, Entry, Hash>;

    struct Shard {
        explicit Shard(std::size_t cap) : capacity(cap) {}
        // A store waits for the readers in the shard, not for every reader that comes after it.
        mutable coreUtility::WriterFirstSharedMutex mutex;
        const std::size_t capacity;
        Index index;
        // The entries in clock order; node addresses of the index stay put across rehashing.
        std::vector<typename Index::value_type*> ring;
        std::size_t hand = 0;
    };

    Shard& shardFor(const Key& key) { return *shards_[Hash{}(key) & shardMask_]; }

    // The caller holds the shard's lock exclusively.
    static void store(Shard& shard, const Key& key, const Value& value) {
        if (const auto found = shard.index.find(key); found != shard.index.end()) {
            found->second.value = value;
            found->second.markUsed();
            return;
        }
        if (shard.ring.size() < shard.capacity) {
            const auto inserted = shard.index.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                                                      std::forward_as_tuple(value));
            try {
                shard.ring.push_back(&*inserted.first);
            } catch (...) {
                shard.index.erase(inserted.first);  // keep ring and index in step
                throw;
            }
            return;
        }
        // Every pass clears the marks it meets, so the hand stops within one turn of the ring.
        for (;;) {
            auto* candidate = shard.ring[shard.hand];
            if (candidate->second.used.exchange(false, std::memory_order_relaxed)) {
                shard.hand = (shard.hand + 1) % shard.ring.size();
                continue;
            }
            // The new entry first: if making it throws, the cache is as it was.
            const auto inserted = shard.index.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                                                      std::forward_as_tuple(value));
            shard.index.erase(shard.index.find(candidate->first));
            shard.ring[shard.hand] = &*inserted.first;
            shard.hand = (shard.hand + 1) % shard.ring.size();
            return;
        }
    }

    std::vector<std::unique_ptr<Shard>> shards_;
    std::size_t shardMask_ = 0;
    std::atomic<Generation> generation_{0};
};
