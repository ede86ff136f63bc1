#pragma once
// A value remembered per source object without keeping the object alive: entries are keyed by
// the object's identity (its shared owner), and every lookup first drops some of the entries
// whose object has gone, so the map's memory follows the sources' lifetimes. A new object that
// happens to reuse a gone one's address is another key.
//
// The dropping is spread over the lookups: each one checks the next few entries in turn, so a
// rebuild that looks up every source costs time linear in the sources, and an entry whose object
// has gone is dropped within size / kSweepStep lookups.

#include <QHash>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

template <typename Value>
class ObjectMap {
public:
    // How many entries each lookup checks.
    static constexpr std::size_t kSweepStep = 8;

    // The value kept for `source`, or nothing.
    const Value* find(const std::shared_ptr<const void>& source) {
        sweepSome();
        const auto found = entries_.constFind(source.get());
        if (found == entries_.cend() || !sameOwner(found->owner, source)) return nullptr;
        return &found->value;
    }

    // Keeps `value` for `source` (replacing what it had) and answers the kept value.
    const Value& put(const std::shared_ptr<const void>& source, Value value) {
        const auto found = entries_.find(source.get());
        if (found == entries_.end()) {
            keys_.push_back(source.get());
            Entry& entry = entries_[source.get()];
            entry.owner = source;
            entry.value = std::move(value);
            return entry.value;
        }
        found->owner = source;
        found->value = std::move(value);
        return found->value;
    }

    qsizetype size() const { return entries_.size(); }

private:
    struct Entry {
        std::weak_ptr<const void> owner;
        Value value{};
    };

    // Checks the next kSweepStep entries, wrapping around.
    void sweepSome() {
        for (std::size_t checked = 0; checked < kSweepStep && !keys_.empty(); ++checked) {
            if (cursor_ >= keys_.size()) cursor_ = 0;
            if (!dropIfGone(cursor_)) ++cursor_;
        }
    }

    // Drops the entry at `index` of the key list when its source has gone; the last key takes
    // its place.
    bool dropIfGone(std::size_t index) {
        const void* key = keys_[index];
        const auto found = entries_.find(key);
        if (found != entries_.end() && !found->owner.expired()) return false;
        if (found != entries_.end()) entries_.erase(found);
        keys_[index] = keys_.back();
        keys_.pop_back();
        return true;
    }

    static bool sameOwner(const std::weak_ptr<const void>& kept, const std::shared_ptr<const void>& source) {
        return !kept.owner_before(source) && !source.owner_before(kept);
    }

    QHash<const void*, Entry> entries_;
    std::vector<const void*> keys_;  // the entries' keys, in the order the sweep visits them
    std::size_t cursor_ = 0;
};
