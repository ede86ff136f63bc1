#pragma once
// Sends events as JSON POSTs on one background thread (libcurl). `send` only queues; when the
// queue is full the new event is dropped. Closing stops at once: an unfinished request is
// abandoned and queued events are dropped.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "varn/ReportingClient.h"

namespace varn {

struct HttpTransportSettings {
    std::string url;
    std::string publicKey;  // sent as "X-Varn-Key" when not empty
    std::size_t queueCapacity = 100;
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds requestTimeout{15000};
    // PEM certificates trusted in addition to the system's roots (a private root; tests).
    std::string extraRootPem;
    // "<host>:<port>:<address>" entries that pin where a host name connects (tests).
    std::vector<std::string> resolve;
};

// nullptr when libcurl cannot be set up or `extraRootPem` holds no certificate.
std::unique_ptr<Transport> makeHttpTransport(HttpTransportSettings settings, Diagnostics diagnostics);

}  // namespace varn
