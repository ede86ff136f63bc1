#pragma once
// The response plane of EDR: keeps the event channel's control stream open while EDR runs
// (reconnecting about 5 s after each end), queues every directive the backend sends, and on a
// second thread carries them out one at a time (kill a process, change the block lists, refuse
// isolation) and acknowledges each on the same stream.
//
// Before anything about a directive is trusted it must carry a valid signature. Each action id
// runs at most once, also across restarts: its claim and final outcome are kept in the spool's
// ResponseAck table, and a repeat is answered with the stored outcome. A directive is stored in
// the directive table only once signature, expiry and organisation have passed.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "coreUtility/QueueThreadSafe.h"
#include "proto/EdrChannel.h"

class BlockListManager;
class EventLogging;
class GrpcClient;
class SystemInfo;
namespace directivesig {
class DirectiveVerifier;
}
namespace platform {
class Clock;
}

class EventResponseHandler {
public:
    struct Parts {
        GrpcClient& client;
        EventLogging& store;
        BlockListManager& lists;
        SystemInfo& identity;
        directivesig::DirectiveVerifier& verifier;
        platform::Clock& clock;
        std::chrono::milliseconds reconnectDelay{5000};
        // Runs once a KILL target is verified, just before the signal (tests hold it here).
        std::function<void(pid_t)> beforeKill;
    };

    static EventResponseHandler& getInstance();

    explicit EventResponseHandler(Parts parts);
    ~EventResponseHandler();
    EventResponseHandler(const EventResponseHandler&) = delete;
    EventResponseHandler& operator=(const EventResponseHandler&) = delete;

    bool init(std::string& err);
    bool start(std::string& err);
    // Not from the handler's own threads.
    bool stop(std::string& err);
    void addEventResponse(Edr::EventResponse directive);
    Edr::Hello makeHello() const;
    // Consumer thread only (and tests).
    Edr::Ack execute(const Edr::EventResponse& directive);

private:
    void receiverThread(std::stop_token stop);
    void responseThread();
    void onResponse(Edr::EventResponse directive);
    Edr::Ack decide(const Edr::EventResponse& directive, bool& claimed);
    void runCommand(const Edr::EventResponse& directive, Edr::Ack& ack);
    void kill(const Edr::EventResponse& directive, Edr::Ack& ack);
    std::int64_t nowMs() const;

    Parts parts_;
    // Empty: the wake-up marker of stop, never executed or acknowledged.
    coreUtility::QueueThreadSafe<std::optional<Edr::EventResponse>> queue_;
    std::atomic<bool> running_{false};
    std::mutex lifecycle_;  // start and stop
    std::stop_source stopSource_;
    std::thread consumer_;
    std::thread receiver_;
    // Taken off the queue by a consumer that then saw the stop; run first after the next start.
    std::optional<Edr::EventResponse> carriedOver_;
};

// For logs: "KILL", "BLOCK", "ISOLATE", "UNBLOCK", else "UNKNOWN".
const char* commandName(Edr::Command command);
// ASCII capitals lower-cased; nothing else changes.
std::string toLowerHex(std::string text);
// The pid of a KILL's target_ref: leading white space skipped, an optional sign and the leading
// digits taken, the rest ignored; 0 without a leading number or outside the 32-bit signed range.
int targetPid(const std::string& text);
