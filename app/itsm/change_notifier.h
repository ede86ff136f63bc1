#pragma once
// A change notifier of the ITSM core: listeners hear every change synchronously, on the caller's
// thread (the main loop). A listener that throws is reported and the others are still called, so
// one faulty listener never leaves the rest behind or breaks the setter that notified.

#include <QString>

#include <functional>

#include "app/model/observable.h"

class ChangeNotifier {
public:
    struct Changed {};
    using Subscription = Broadcast<Changed>::Subscription;

    // `owner` names the notifier in failure reports ("ItsmSwitch").
    explicit ChangeNotifier(QString owner);

    // The listener stays while the subscription lives.
    [[nodiscard]] Subscription listen(std::function<void()> listener);
    // The listener stays for the life of the notifier.
    void addListener(std::function<void()> listener);
    void notify();
    std::size_t listenerCount() const { return changes_.listenerCount(); }

private:
    QString owner_;
    Broadcast<Changed> changes_;
    std::vector<Subscription> kept_;
};
