#pragma once
// The simulated Endpoint Security service behind the es_* calls.
//
// Set-up calls answer from a script and are recorded. Messages handed to the service are
// filtered by the client's subscriptions and path mutes (counted, not delivered), deep-copied
// into storage the service owns, stamped (version, per-type and global sequence numbers, times,
// deadline) and delivered one at a time on the client's own serial queue. When the handler
// returns, the storage is poisoned unless the handler retained the message. Answers are held to
// the platform's rules and every delivered message leaves an outcome. Deleting the client drops
// what is still queued; its handler is never called after es_delete_client returns.
//
// ZEPH_ES_SIMULATOR_NEW_CLIENT scripts es_new_client for whole-process runs; when
// ZEPH_ES_SIMULATOR_REPLAY names a JSON-Lines file (ReplaySource.h), its events are delivered
// once the client has subscribed and their outcomes appended to ZEPH_ES_SIMULATOR_OUTCOMES.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/es/EndpointSecurity.h"
#include "platform/es/MessageStorage.h"
#include "platform/es/MuteRules.h"
#include "platform/es/SimulatorOutcome.h"

namespace platform::es {

using MuteRecord = PathMute;

struct SimulatorScript {
    // Answers of successive es_new_client calls; once used up every call succeeds.
    std::deque<es_new_client_result_t> newClientResults;
    es_clear_cache_result_t clearCacheResult = ES_CLEAR_CACHE_RESULT_SUCCESS;
    es_return_t subscribeResult = ES_RETURN_SUCCESS;
    es_return_t subscriptionsResult = ES_RETURN_SUCCESS;
    es_return_t muteResult = ES_RETURN_SUCCESS;

    // Stamping of delivered messages.
    std::uint32_t version = 7;
    std::uint64_t seqStart = 0;        // first per-type number of every type
    std::uint64_t globalSeqStart = 0;  // first global number
    std::chrono::nanoseconds authDeadline = std::chrono::seconds(15);
    std::map<es_event_type_t, std::chrono::nanoseconds> deadlineByType;  // overrides per type
};

struct SimulatorRecord {
    int newClientCalls = 0;
    int deleteClientCalls = 0;
    int clearCacheCalls = 0;
    std::vector<es_event_type_t> subscribed;
    std::vector<MuteRecord> mutes;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> flagsAnswers;    // (seq, flags)
    std::vector<std::pair<std::uint64_t, es_auth_result_t>> authAnswers;  // (seq, result)

    std::uint64_t delivered = 0;         // handler calls
    std::uint64_t notSubscribed = 0;     // messages of a type the client did not subscribe to
    std::uint64_t muted = 0;             // messages a path mute kept away
    std::uint64_t droppedAtDelete = 0;   // queued when the client was deleted
    std::uint64_t handlerExceptions = 0;  // exceptions the handler let escape
    std::uint64_t peakBacklog = 0;       // most messages queued and not yet handed to the handler
    std::uint64_t replaySkippedLines = 0;
};

enum class DeliveryStatus { Delivered, NoClient, NotSubscribed, Muted, Dropped, TimedOut };

struct Delivery {
    DeliveryStatus status = DeliveryStatus::NoClient;
    SimulatorOutcome outcome;  // as it stands when the handler returned
};

class Simulator {
public:
    static Simulator& instance();

    // Deletes any live client, replaces the script and clears the record, the outcomes, the
    // stamping state and the clock (back to the system clock).
    void reset(SimulatorScript script = {});
    SimulatorRecord record() const;
    std::vector<SimulatorOutcome> outcomes() const;
    bool hasLiveClient() const;

    // The clock of mach_time, deadlines and answer latencies; it must outlive its use.
    void setClock(Clock& clock);
    // Where replay warnings go; standard error until set.
    void setWarningSink(std::function<void(const std::string&)> sink);

    // The next `count` numbers of a type, or of the global sequence, are skipped: the client sees
    // a gap as if those messages had been lost.
    void skipSeq(es_event_type_t type, std::uint64_t count);
    void skipGlobalSeq(std::uint64_t count);

    // Delivers one message and waits (at most `limit`) until the handler has returned.
    Delivery deliverSync(const es_message_t& message, std::chrono::milliseconds limit = std::chrono::seconds(5),
                         std::stop_token stop = {});
    // Hands the messages over at `perSecond` (0: as fast as possible) without waiting for the
    // handler; returns how many were queued for delivery.
    std::size_t deliverBurst(const std::vector<MessageStorage>& messages, double perSecond);
    // Waits (at most `limit`) until nothing is queued or being handled.
    bool waitUntilIdle(std::chrono::milliseconds limit);

    // Used by the es_* calls.
    es_new_client_result_t newClient(es_client_t** client, es_handler_block_t handler);
    es_return_t deleteClient(es_client_t* client);
    es_clear_cache_result_t clearCache(es_client_t* client);
    es_return_t subscribe(es_client_t* client, const es_event_type_t* events, std::uint32_t count);
    es_return_t unsubscribeAll(es_client_t* client);
    es_return_t subscriptions(es_client_t* client, std::size_t* count, es_event_type_t** out);
    es_return_t mutePath(es_client_t* client, const char* path, es_mute_path_type_t type);
    es_return_t mutedPaths(es_client_t* client, es_muted_paths_t** muted);
    es_respond_result_t respond(es_client_t* client, const es_message_t* message, AnswerKind kind,
                                es_auth_result_t result, std::uint32_t flags, bool cache);
    void retain(const es_message_t* message);
    void release(const es_message_t* message);

private:
    struct InFlight;

    Simulator();
    ~Simulator();  // where the client handle's type is complete
    bool isLive(const es_client_t* client) const;
    std::pair<DeliveryStatus, std::shared_ptr<InFlight>> submit(const es_message_t& message);
    void stampLocked(InFlight& item);
    void runDelivery(std::uint64_t generation, const std::shared_ptr<InFlight>& item);
    void settleLocked(const std::shared_ptr<InFlight>& item);
    void startReplayLocked();
    void warn(const std::string& text);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    SimulatorScript script_;
    SimulatorRecord record_;
    Clock* clock_;
    std::function<void(const std::string&)> warningSink_;

    std::unique_ptr<es_client_t> live_;
    es_handler_block_t handler_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<SerialQueue> queue_;  // shared with a sender handing a message over
    std::mutex submitOrder_;  // held by senders only, never by the delivery thread
    bool inHandler_ = false;
    std::uint64_t backlog_ = 0;
    std::array<bool, ES_EVENT_TYPE_LAST> subscribedTypes_{};
    std::vector<PathMute> activeMutes_;  // the client's mutes, literal ones also by resolved path

    std::array<std::optional<std::uint64_t>, ES_EVENT_TYPE_LAST> nextSeq_{};
    std::uint64_t nextGlobalSeq_ = 0;

    std::unordered_map<const es_message_t*, std::shared_ptr<InFlight>> inFlight_;
    std::deque<MessageStorage> spent_;  // poisoned storage of recent messages
    // A deque: growing it never moves the outcomes already recorded while the lock is held.
    std::deque<SimulatorOutcome> outcomes_;

    bool replayStarted_ = false;
    std::jthread replay_;
};

}  // namespace platform::es
