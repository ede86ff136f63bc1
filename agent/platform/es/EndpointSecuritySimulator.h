#pragma once
// The simulated Endpoint Security service behind the es_* calls: scripted answers for client
// creation and set-up, and a record of what the daemon asked for.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/es/EndpointSecurity.h"

namespace platform::es {

struct MuteRecord {
    std::string path;
    es_mute_path_type_t type;
};

struct SimulatorScript {
    // Answers of successive es_new_client calls; once used up every call succeeds.
    std::deque<es_new_client_result_t> newClientResults;
    es_clear_cache_result_t clearCacheResult = ES_CLEAR_CACHE_RESULT_SUCCESS;
    es_return_t subscribeResult = ES_RETURN_SUCCESS;
    es_return_t subscriptionsResult = ES_RETURN_SUCCESS;
    es_return_t muteResult = ES_RETURN_SUCCESS;
};

struct SimulatorRecord {
    int newClientCalls = 0;
    int deleteClientCalls = 0;
    int clearCacheCalls = 0;
    std::vector<es_event_type_t> subscribed;
    std::vector<MuteRecord> mutes;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> flagsAnswers;       // (seq, flags)
    std::vector<std::pair<std::uint64_t, es_auth_result_t>> authAnswers;     // (seq, result)
};

class Simulator {
public:
    static Simulator& instance();

    // Replaces the script and clears the record and any live client.
    void reset(SimulatorScript script = {});
    SimulatorRecord record() const;
    bool hasLiveClient() const;

    // Delivers one message to the live client's handler on the calling thread; false without one.
    bool deliver(const es_message_t& message);

    // Used by the es_* calls.
    es_new_client_result_t newClient(es_client_t** client, es_handler_block_t handler);
    es_return_t deleteClient(es_client_t* client);
    es_clear_cache_result_t clearCache(es_client_t* client);
    es_return_t subscribe(es_client_t* client, const es_event_type_t* events, std::uint32_t count);
    es_return_t unsubscribeAll(es_client_t* client);
    es_return_t subscriptions(es_client_t* client, std::size_t* count, es_event_type_t** out);
    es_return_t mutePath(es_client_t* client, const char* path, es_mute_path_type_t type);
    es_return_t mutedPaths(es_client_t* client, es_muted_paths_t** muted);
    es_respond_result_t respondAuth(es_client_t* client, const es_message_t* message, es_auth_result_t result);
    es_respond_result_t respondFlags(es_client_t* client, const es_message_t* message, std::uint32_t flags);

private:
    Simulator();
    ~Simulator();  // where the client handle's type is complete
    bool isLive(const es_client_t* client) const;

    mutable std::mutex mutex_;
    SimulatorScript script_;
    SimulatorRecord record_;
    std::unique_ptr<es_client_t> live_;
    es_handler_block_t handler_;
};

}  // namespace platform::es
