#pragma once
// The response plane of EDR: keeps the event channel's control stream open while EDR runs
// (reconnecting after each end, the wait doubling while streams keep failing), checks every
// directive the backend sends as it arrives, queues it, and on a second thread carries them out
// one at a time (kill a process, change the block lists, refuse isolation) and acknowledges each
// on the same stream.
//
// On arrival, before it is queued, a directive's size, expiry, signature and agent are checked;
// one that fails waits only as its refusal, and is logged by kind and size alone. The queue is
// bounded (DirectiveIntake): past its bound the oldest refusal is dropped with a counted warning,
// and with none to drop the stream is no longer read until there is room. Each action id runs at
// most once, also across restarts: its claim and final outcome are kept in the spool's
// ResponseAck table, and a repeat is answered with the stored outcome. A directive is stored in
// the directive table only once every check, the organisation's included, has passed.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "proto/EdrChannel.h"
#include "responseExecute/DirectiveIntake.h"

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
        DirectiveIntake::Bound intakeBound{};
    };

    // A directive's encoding larger than this is refused unread.
    static constexpr std::size_t kMaxDirectiveBytes = 256 * 1024;

    static EventResponseHandler& getInstance();

    explicit EventResponseHandler(Parts parts);
    ~EventResponseHandler();
    EventResponseHandler(const EventResponseHandler&) = delete;
    EventResponseHandler& operator=(const EventResponseHandler&) = delete;

    bool init(std::string& err);
    bool start(std::string& err);
    // Not from the handler's own threads.
    bool stop(std::string& err);
    // Checks a directive that arrived (`wireBytes` its encoding) and queues it, or its refusal;
    // waits while the queue is full of checked directives. False once stopped.
    bool addEventResponse(Edr::EventResponse directive, std::size_t wireBytes);
    Edr::Hello makeHello() const;
    // Every check and the command; consumer thread only (and tests).
    Edr::Ack execute(const Edr::EventResponse& directive);

private:
    void receiverThread(std::stop_token stop);
    void responseThread();
    // The checks that need nothing but the directive: the refusal's reason, or empty.
    std::string screen(const Edr::EventResponse& directive, std::size_t wireBytes);
    Edr::Ack refusal(const Edr::EventResponse& directive, std::string why);
    Edr::Ack executeScreened(const Edr::EventResponse& directive);
    void answer(const Edr::Ack& ack);
    Edr::Ack decide(const Edr::EventResponse& directive, bool& claimed);
    void runCommand(const Edr::EventResponse& directive, Edr::Ack& ack);
    void kill(const Edr::EventResponse& directive, Edr::Ack& ack);
    std::int64_t nowMs() const;

    Parts parts_;
    DirectiveIntake intake_;
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<bool> running_{false};
    std::mutex lifecycle_;  // start and stop
    std::stop_source stopSource_;
    std::thread consumer_;
    std::thread receiver_;
    // Taken off the queue by a consumer that then saw the stop; run first after the next start.
    std::optional<DirectiveWork> carriedOver_;
};

// For logs: "KILL", "BLOCK", "ISOLATE", "UNBLOCK", else "UNKNOWN".
const char* commandName(Edr::Command command);
// ASCII capitals lower-cased; nothing else changes.
std::string toLowerHex(std::string text);
// The pid of a KILL's target_ref: leading white space skipped, an optional sign and the leading
// digits taken, the rest ignored; 0 without a leading number or outside the 32-bit signed range.
int targetPid(const std::string& text);
