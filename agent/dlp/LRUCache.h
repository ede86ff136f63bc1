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
//
// Nothing is allocated or freed under a shard's lock: a store makes its entry before it takes the
// lock and frees the one it replaced after, and a clear takes the entries out and frees them after.
// A free can wait on another thread's allocator arena (the entry was made by whichever thread
// stored it); under the lock, every reader of the shard would wait with it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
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

    // For callers that must never wait (a decision on an open): as get(key, value, generation), but
    // a shard another thread is writing counts as a miss.
    bool getWithoutWaiting(const Key& key, Value& value, Generation& generation) {
        generation = generation_.load(std::memory_order_acquire);
        Shard& shard = shardFor(key);
        std::shared_lock lock(shard.mutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        const auto found = shard.index.find(key);
        if (found == shard.index.end()) return false;
        value = found->second.value;
        found->second.markUsed();
        return true;
    }

    // Stores a copy under the key as recently used, replacing a shard's unused entry when full.
    void put(const Key& key, const Value& value) {
        Shard& shard = shardFor(key);
        typename Index::node_type made = makeEntry(key, value);
        typename Index::node_type replaced;  // freed after the lock, as `made` when it was not needed
        std::unique_lock lock(shard.mutex);
        store(shard, made, replaced);
    }

    // The same, unless a clear() came after `generation` was read.
    void put(const Key& key, const Value& value, Generation generation) {
        Shard& shard = shardFor(key);
        typename Index::node_type made = makeEntry(key, value);
        typename Index::node_type replaced;
        std::unique_lock lock(shard.mutex);
        if (generation_.load(std::memory_order_acquire) != generation) return;
        store(shard, made, replaced);
    }

    // For callers that must never wait: as put(key, value, generation), but the value is not kept
    // when its shard is busy.
    void putWithoutWaiting(const Key& key, const Value& value, Generation generation) {
        Shard& shard = shardFor(key);
        typename Index::node_type made = makeEntry(key, value);
        typename Index::node_type replaced;
        std::unique_lock lock(shard.mutex, std::try_to_lock);
        if (!lock.owns_lock() || generation_.load(std::memory_order_acquire) != generation) return;
        store(shard, made, replaced);
    }

    void clear() {
        // Moved on first: a put that checks after this drops its value; one that checked before
        // holds the shard's lock, so the shard is emptied after it.
        generation_.fetch_add(1, std::memory_order_acq_rel);
        std::vector<typename Index::node_type> taken;
        for (auto& shard : shards_) {
            bool roomToTake = true;
            try {
                taken.reserve(shard->capacity);  // the most a shard holds, so taking never allocates
            } catch (const std::bad_alloc&) {
                roomToTake = false;  // emptied in place instead: a clear must never leave old answers
            }
            {
                std::unique_lock lock(shard->mutex);
                if (roomToTake) {
                    // Nodes are taken out whole; the buckets and the ring keep their memory for reuse.
                    for (auto* entry : shard->ring) taken.push_back(shard->index.extract(entry->first));
                } else {
                    shard->index.clear();
                }
                shard->ring.clear();
                shard->hand = 0;
            }
            taken.clear();  // the entries are freed here, with no lock held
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
        // Room for the whole capacity up front: a store under the lock never grows either.
        explicit Shard(std::size_t cap) : capacity(cap) {
            index.reserve(cap);
            ring.reserve(cap);
        }
        // A store waits for the readers in the shard, not for every reader that comes after it.
        mutable coreUtility::WriterFirstSharedMutex mutex;
        const std::size_t capacity;
        Index index;
        // The entries in clock order; node addresses of the index stay put across rehashing.
        std::vector<typename Index::value_type*> ring;
        std::size_t hand = 0;
    };

    Shard& shardFor(const Key& key) { return *shards_[Hash{}(key) & shardMask_]; }

    // An entry made outside any lock, as a node the index takes over without allocating.
    static typename Index::node_type makeEntry(const Key& key, const Value& value) {
        thread_local Index scratch;  // keeps its buckets, so only the entry is allocated
        scratch.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(value));
        return scratch.extract(scratch.begin());
    }

    // The caller holds the shard's lock exclusively and frees `made` (when not taken) and
    // `replaced` after letting it go.
    static void store(Shard& shard, typename Index::node_type& made, typename Index::node_type& replaced) {
        if (const auto found = shard.index.find(made.key()); found != shard.index.end()) {
            found->second.value = made.mapped().value;
            found->second.markUsed();
            return;
        }
        if (shard.ring.size() < shard.capacity) {
            // The ring first (its room is kept across clears): if that throws, the index is as it was.
            shard.ring.push_back(nullptr);
            const auto inserted = shard.index.insert(std::move(made));
            shard.ring.back() = &*inserted.position;
            return;
        }
        // Every pass clears the marks it meets, so the hand stops within one turn of the ring.
        for (;;) {
            auto* candidate = shard.ring[shard.hand];
            if (candidate->second.used.exchange(false, std::memory_order_relaxed)) {
                shard.hand = (shard.hand + 1) % shard.ring.size();
                continue;
            }
            replaced = shard.index.extract(candidate->first);
            const auto inserted = shard.index.insert(std::move(made));
            shard.ring[shard.hand] = &*inserted.position;
            shard.hand = (shard.hand + 1) % shard.ring.size();
            return;
        }
    }

    std::vector<std::unique_ptr<Shard>> shards_;
    std::size_t shardMask_ = 0;
    std::atomic<Generation> generation_{0};
};
