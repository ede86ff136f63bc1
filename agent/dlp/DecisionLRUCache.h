#pragma once
// Recent DLP decisions, bounded, least recently used evicted first. Every operation takes the
// cache's own lock briefly; the policy walk never runs under it. A hit on the most recent entry
// needs no reordering and shares the lock, so repeated decisions do not queue behind each other.

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "coreUtility/ActionToApply.h"
#include "dlp/DecisionKey.h"

namespace qorv::dlp_engine {

class DecisionLRUCache {
public:
    explicit DecisionLRUCache(std::size_t capacity);

    // On a hit writes the answer to `out`, makes the entry the most recent and returns true.
    bool get(const DecisionKey& key, ACTION_TO_APPLY& out);
    // As above; on a miss `generation` receives the count of clears so far, to hand to `put`.
    bool get(const DecisionKey& key, ACTION_TO_APPLY& out, std::uint64_t& generation);

    // Stores the answer as the most recent entry, evicting the least recent beyond the capacity.
    void put(const DecisionKey& key, ACTION_TO_APPLY action);
    // The same, but only when no `clear` came after `generation` was read: an answer worked out
    // from a policy that a reload has since replaced is dropped instead of outliving it.
    void put(const DecisionKey& key, ACTION_TO_APPLY action, std::uint64_t generation);

    void clear();
    std::size_t size() const;

private:
    using Entries = std::list<std::pair<DecisionKey, ACTION_TO_APPLY>>;

    void store(const DecisionKey& key, ACTION_TO_APPLY action);  // caller holds mutex_

    const std::size_t capacity_;
    mutable std::shared_mutex mutex_;
    Entries entries_;  // most recently used first
    std::unordered_map<DecisionKey, Entries::iterator, DecisionKeyHash> index_;
    std::uint64_t generation_ = 0;
};

}  // namespace qorv::dlp_engine
