#pragma once
// A value remembered per source object without keeping the object alive: entries are keyed by
// the object's identity (its shared owner), and every lookup first drops the entries whose
// object has gone, so the map's memory follows the sources' lifetimes. A new object that happens
// to reuse a gone one's address is another key.

#include <QHash>

#include <memory>
#include <optional>
#include <utility>

template <typename Value>
class ObjectMap {
public:
    // The value kept for `source`, or nothing.
    const Value* find(const std::shared_ptr<const void>& source) {
        sweep();
        const auto found = entries_.constFind(source.get());
        if (found == entries_.cend() || !sameOwner(found->owner, source)) return nullptr;
        return &found->value;
    }

    // Keeps `value` for `source` (replacing what it had) and answers the kept value.
    const Value& put(const std::shared_ptr<const void>& source, Value value) {
        Entry& entry = entries_[source.get()];
        entry.owner = source;
        entry.value = std::move(value);
        return entry.value;
    }

    // Drops the entries whose source has gone.
    void sweep() {
        for (auto it = entries_.begin(); it != entries_.end();) {
            it = it->owner.expired() ? entries_.erase(it) : std::next(it);
        }
    }

    qsizetype size() const { return entries_.size(); }

private:
    struct Entry {
        std::weak_ptr<const void> owner;
        Value value{};
    };

    static bool sameOwner(const std::weak_ptr<const void>& kept, const std::shared_ptr<const void>& source) {
        return !kept.owner_before(source) && !source.owner_before(kept);
    }

    QHash<const void*, Entry> entries_;
};
