#pragma once
// The front of the EDR event spool: keeps the sender settings, opens the spool and the event
// channel from them, stores events handed in by the engine, and drains the spool to the backend
// on its sender thread every interval (and once more when stopped). Drains never overlap: the
// sender's and those of flushNow run one at a time. Once a stop is asked for, a drain in progress
// ends after its current batch; the last drain on stop is bounded by its owner cancelling the
// channel's calls (see EDR's stop).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "edr/EventLogging.h"
#include "edr/GrpcClient.h"
#include "platform/clock/Clock.h"
#include "proto/EdrEvent.h"

namespace qorv::eventlog {

struct EventLogConfig {
    std::string dbPath = "edr_logging.db";
    std::string grpcTarget;
    GrpcTlsConfig tls;
    Edr::Header identity;
    int flushIntervalSeconds = 30;  // 0 or below: 30
    // The spool's bound: past either, an insert drops the oldest rows.
    std::uint64_t maxSpoolRows = SpoolBound{}.maxRows;
    std::uint64_t maxSpoolBytes = SpoolBound{}.maxTextBytes;
};

class EventLogManager {
public:
    static EventLogManager& getInstance();

    // Tests bring their own spool, channel and clock (the sender waits on it).
    explicit EventLogManager(EventLogging& spool = EventLogging::getInstance(),
                             GrpcClient& client = GrpcClient::getInstance(),
                             platform::Clock& clock = platform::systemClock());
    ~EventLogManager();
    EventLogManager(const EventLogManager&) = delete;
    EventLogManager& operator=(const EventLogManager&) = delete;

    bool init(const EventLogConfig& settings, std::string& err);
    bool start(std::string& err);
    // Tells drains to end after their current batch and the sender to stop waiting; stop() joins.
    void requestStop();
    void stop();
    bool flushNow(std::string& err);
    bool logEvents(std::vector<Edr::Event>&& events);
    bool logEvents(std::vector<Edr::Event>&& events, SpoolInsert& report);
    bool logEvent(Edr::Event&& event);

    EventLogConfig settings() const;

private:
    void runLoop(std::stop_token wake);
    // One drain under drainMutex; an exception ends it as a failure. `backlogLeft` as the spool's.
    bool drain(std::string& err, bool& backlogLeft, bool lastOne = false);

    EventLogConfig config;
    bool initialized = false;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested_{false};
    std::thread senderThread;
    mutable std::mutex senderMutex;  // config, the sender's thread and its wake-up
    std::stop_source senderWake;     // cuts the sender's wait short on stop

    std::mutex drainMutex;
    EventLogging& spool_;
    GrpcClient& client_;
    platform::Clock& clock_;
};

}  // namespace qorv::eventlog
