#pragma once
// Several streams heard as one: the first listener of the merged stream subscribes to every
// source, in order; when the last listener goes, every source subscription is cancelled and
// forgotten, and a later listener subscribes again. Events reach the listeners in the order the
// sources deliver them. Main loop only.

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/model/observable.h"

template <typename T>
class StreamGroupLite : public std::enable_shared_from_this<StreamGroupLite<T>> {
public:
    using Listener = typename Broadcast<T>::Listener;
    // Subscribes a listener to one source; the answer keeps the subscription alive.
    using Source = std::function<std::shared_ptr<void>(Listener)>;

    // A source over a broadcast of any type, each event turned into a `T`.
    template <typename U>
    static Source from(Broadcast<U>& stream, std::function<T(const U&)> convert) {
        return [&stream, convert = std::move(convert)](Listener forward) -> std::shared_ptr<void> {
            return std::make_shared<typename Broadcast<U>::Subscription>(
                stream.listen([forward = std::move(forward), convert](const U& value) { forward(convert(value)); }));
        };
    }

    static std::shared_ptr<StreamGroupLite> merge(std::vector<Source> sources) {
        return std::shared_ptr<StreamGroupLite>(new StreamGroupLite(std::move(sources)));
    }

    // A listener of the merged stream, kept while its subscription lives.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<StreamGroupLite> group, typename Broadcast<T>::Subscription inner)
            : group_(std::move(group)), inner_(std::move(inner)) {}
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                cancel();
                group_ = std::move(other.group_);
                inner_ = std::move(other.inner_);
            }
            return *this;
        }
        ~Subscription() { cancel(); }
        void cancel() {
            inner_.cancel();
            if (auto group = group_.lock()) group->listenerLeft();
            group_.reset();
        }

    private:
        std::weak_ptr<StreamGroupLite> group_;
        typename Broadcast<T>::Subscription inner_;
    };

    [[nodiscard]] Subscription listen(Listener listener) {
        Subscription subscription(this->weak_from_this(), out_.listen(std::move(listener)));
        if (out_.listenerCount() == 1 && held_.empty()) subscribeAll();
        return subscription;
    }

    std::size_t listenerCount() const { return out_.listenerCount(); }
    bool subscribed() const { return !held_.empty(); }

private:
    explicit StreamGroupLite(std::vector<Source> sources) : sources_(std::move(sources)) {}

    void subscribeAll() {
        if (busy_) throw std::logic_error("StreamGroupLite: the sources changed while being subscribed");
        busy_ = true;
        for (const Source& source : sources_) held_.push_back(source([this](const T& value) { out_.send(value); }));
        busy_ = false;
    }

    void listenerLeft() {
        if (out_.listenerCount() != 0 || busy_) return;
        busy_ = true;
        auto dropped = std::exchange(held_, {});
        dropped.clear();
        busy_ = false;
    }

    std::vector<Source> sources_;
    std::vector<std::shared_ptr<void>> held_;
    Broadcast<T> out_;
    bool busy_ = false;
};
