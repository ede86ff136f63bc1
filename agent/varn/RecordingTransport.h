#pragma once
// A transport that keeps every event in memory instead of sending it (tests, and runs that
// must not reach the network). Delivery is immediate, so a flush never waits.

#include <memory>
#include <mutex>
#include <vector>

#include "varn/ReportingClient.h"

namespace varn {

class RecordedEvents {
public:
    void add(Event event);
    std::vector<Event> all() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

std::unique_ptr<Transport> makeRecordingTransport(std::shared_ptr<RecordedEvents> store);

// A factory for `setTransportFactory` that records into `store`.
TransportFactory recordingTransportFactory(std::shared_ptr<RecordedEvents> store);

}  // namespace varn
