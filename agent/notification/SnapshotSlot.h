#pragma once
// An immutable value that many threads read without waiting and a writer replaces whole.
//
// Readers announce themselves in one counter, then load the current pointer; a writer swaps the
// pointer and frees replaced values only when it sees no reader at all, so a reader never
// holds a freed value. Values replaced while readers were active wait for a later quiet
// `publish` or for the slot's destruction; replacements are rare (template loads, a new sink).

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace notification {

template <typename T>
class SnapshotSlot {
public:
    // Keeps the value readable for as long as it lives.
    class Reader {
    public:
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        ~Reader() { readers_.fetch_sub(1, std::memory_order_release); }
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }

    private:
        friend class SnapshotSlot;
        explicit Reader(const SnapshotSlot& slot) : readers_(slot.readers_) {
            readers_.fetch_add(1, std::memory_order_seq_cst);
            value_ = slot.current_.load(std::memory_order_seq_cst);
        }
        std::atomic<std::size_t>& readers_;
        const T* value_ = nullptr;
    };

    explicit SnapshotSlot(std::unique_ptr<const T> initial) : current_(initial.release()) {}
    ~SnapshotSlot() { delete current_.load(); }
    SnapshotSlot(const SnapshotSlot&) = delete;
    SnapshotSlot& operator=(const SnapshotSlot&) = delete;

    Reader read() const { return Reader(*this); }

    // Writers must be serialised by the caller; a reader of this slot may publish.
    void publish(std::unique_ptr<const T> next) {
        retired_.emplace_back(current_.exchange(next.release(), std::memory_order_seq_cst));
        if (readers_.load(std::memory_order_seq_cst) == 0) retired_.clear();
    }

private:
    mutable std::atomic<std::size_t> readers_{0};
    std::atomic<const T*> current_;
    std::vector<std::unique_ptr<const T>> retired_;  // touched by writers only
};

}  // namespace notification
