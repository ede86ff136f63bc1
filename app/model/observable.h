#pragma once
// Values and streams the app's parts listen to on the main loop: a broadcast stream delivers
// each value to every listener; an observable value holds its current value and broadcasts its
// changes. A listener stays while its subscription lives.

#include <functional>
#include <map>
#include <memory>
#include <utility>

template <typename T>
class Broadcast {
public:
    using Listener = std::function<void(const T&)>;

    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<std::map<int, Listener>> listeners, int id) : listeners_(std::move(listeners)), id_(id) {}
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                cancel();
                listeners_ = std::move(other.listeners_);
                id_ = other.id_;
                other.listeners_.reset();
            }
            return *this;
        }
        ~Subscription() { cancel(); }
        void cancel() {
            if (auto listeners = listeners_.lock()) listeners->erase(id_);
            listeners_.reset();
        }

    private:
        std::weak_ptr<std::map<int, Listener>> listeners_;
        int id_ = 0;
    };

    [[nodiscard]] Subscription listen(Listener listener) {
        const int id = nextId_++;
        listeners_->emplace(id, std::move(listener));
        return Subscription(listeners_, id);
    }

    void send(const T& value) {
        const auto listeners = *listeners_;  // a listener may cancel or add one
        for (const auto& [id, listener] : listeners) {
            if (listeners_->count(id) != 0) listener(value);
        }
    }

    std::size_t listenerCount() const { return listeners_->size(); }

private:
    std::shared_ptr<std::map<int, Listener>> listeners_ = std::make_shared<std::map<int, Listener>>();
    int nextId_ = 0;
};

template <typename T>
class Observable {
public:
    explicit Observable(T initial = T()) : value_(std::move(initial)) {}

    const T& value() const { return value_; }
    // Stores `value` and tells the listeners, only when it differs from the current one.
    void set(const T& value) {
        if (value == value_) return;
        value_ = value;
        changes_.send(value_);
    }
    Broadcast<T>& changes() { return changes_; }

private:
    T value_;
    Broadcast<T> changes_;
};
