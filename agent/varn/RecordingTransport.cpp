/*
 * Keeps events in a shared store instead of sending them. The transport and whoever created the
 * store both own it, so recorded events can still be read after the client has closed.
 */
#include "varn/RecordingTransport.h"

namespace varn {
namespace {

class RecordingTransport final : public Transport {
public:
    explicit RecordingTransport(std::shared_ptr<RecordedEvents> store) : store_(std::move(store)) {}
    void send(Event event) override { store_->add(std::move(event)); }
    bool flush(std::chrono::milliseconds) override { return true; }

private:
    std::shared_ptr<RecordedEvents> store_;
};

}  // namespace

void RecordedEvents::add(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<Event> RecordedEvents::all() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while other threads add
    // events.
    return events_;
}

void RecordedEvents::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::unique_ptr<Transport> makeRecordingTransport(std::shared_ptr<RecordedEvents> store) {
    return std::make_unique<RecordingTransport>(std::move(store));
}

TransportFactory recordingTransportFactory(std::shared_ptr<RecordedEvents> store) {
    // The factory holds its own reference, so clients started one after another record into the
    // same store.
    return [store](const Dsn&, const Diagnostics&) { return makeRecordingTransport(store); };
}

}  // namespace varn
