#include "platform/es/EndpointSecuritySimulator.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>

// The opaque client handle: only its address matters.
struct es_client_t {
    int id = 0;
};

namespace platform::es {

namespace {

// The run script and whole-process tests script the service through the environment:
// ZEPH_ES_SIMULATOR_NEW_CLIENT holds the answers of successive es_new_client calls, as numbers
// separated by commas ("4,4,0": refused twice for want of Full Disk Access, then connected).
SimulatorScript scriptFromEnvironment() {
    SimulatorScript script;
    const char* answers = std::getenv("ZEPH_ES_SIMULATOR_NEW_CLIENT");
    if (answers == nullptr) return script;
    const char* cursor = answers;
    while (*cursor != '\0') {
        char* end = nullptr;
        const long value = std::strtol(cursor, &end, 10);
        if (end == cursor) break;
        script.newClientResults.push_back(static_cast<es_new_client_result_t>(value));
        cursor = (*end == ',') ? end + 1 : end;
    }
    return script;
}

// A path mute covers every event type.
const std::array<es_event_type_t, ES_EVENT_TYPE_LAST>& allEventTypes() {
    static const auto types = [] {
        std::array<es_event_type_t, ES_EVENT_TYPE_LAST> all{};
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = static_cast<es_event_type_t>(i);
        return all;
    }();
    return types;
}

// What es_muted_paths_events hands out: the list header followed by the storage it points into.
struct MutedPathsList : es_muted_paths_t {
    std::vector<std::string> texts;
    std::vector<es_muted_path_t> entries;
};

}  // namespace

Simulator::Simulator() : script_(scriptFromEnvironment()) {}

Simulator::~Simulator() = default;

Simulator& Simulator::instance() {
    static Simulator simulator;
    return simulator;
}

void Simulator::reset(SimulatorScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    record_ = {};
    live_.reset();
    handler_ = nullptr;
}

SimulatorRecord Simulator::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

bool Simulator::hasLiveClient() const {
    std::lock_guard lock(mutex_);
    return live_ != nullptr;
}

bool Simulator::isLive(const es_client_t* client) const { return client != nullptr && client == live_.get(); }

bool Simulator::deliver(const es_message_t& message) {
    es_handler_block_t handler;
    es_client_t* client = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (live_ == nullptr || !handler_) return false;
        handler = handler_;
        client = live_.get();
    }
    handler(client, &message);
    return true;
}

es_new_client_result_t Simulator::newClient(es_client_t** client, es_handler_block_t handler) {
    std::lock_guard lock(mutex_);
    ++record_.newClientCalls;
    if (client == nullptr || !handler) return ES_NEW_CLIENT_RESULT_ERR_INVALID_ARGUMENT;
    es_new_client_result_t result = ES_NEW_CLIENT_RESULT_SUCCESS;
    if (!script_.newClientResults.empty()) {
        result = script_.newClientResults.front();
        script_.newClientResults.pop_front();
    }
    if (result != ES_NEW_CLIENT_RESULT_SUCCESS) return result;
    if (live_ != nullptr) return ES_NEW_CLIENT_RESULT_ERR_TOO_MANY_CLIENTS;
    live_ = std::make_unique<es_client_t>(es_client_t{record_.newClientCalls});
    handler_ = std::move(handler);
    *client = live_.get();
    return ES_NEW_CLIENT_RESULT_SUCCESS;
}

es_return_t Simulator::deleteClient(es_client_t* client) {
    std::lock_guard lock(mutex_);
    ++record_.deleteClientCalls;
    if (!isLive(client)) return ES_RETURN_ERROR;
    live_.reset();
    handler_ = nullptr;
    record_.subscribed.clear();
    return ES_RETURN_SUCCESS;
}

es_clear_cache_result_t Simulator::clearCache(es_client_t* client) {
    std::lock_guard lock(mutex_);
    ++record_.clearCacheCalls;
    if (!isLive(client)) return ES_CLEAR_CACHE_RESULT_ERR_INTERNAL;
    return script_.clearCacheResult;
}

es_return_t Simulator::subscribe(es_client_t* client, const es_event_type_t* events, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    if (!isLive(client) || events == nullptr || count == 0) return ES_RETURN_ERROR;
    if (script_.subscribeResult != ES_RETURN_SUCCESS) return script_.subscribeResult;
    record_.subscribed.assign(events, events + count);
    return ES_RETURN_SUCCESS;
}

es_return_t Simulator::unsubscribeAll(es_client_t* client) {
    std::lock_guard lock(mutex_);
    if (!isLive(client)) return ES_RETURN_ERROR;
    record_.subscribed.clear();
    return ES_RETURN_SUCCESS;
}

es_return_t Simulator::subscriptions(es_client_t* client, std::size_t* count, es_event_type_t** out) {
    std::lock_guard lock(mutex_);
    if (!isLive(client) || count == nullptr || out == nullptr) return ES_RETURN_ERROR;
    if (script_.subscriptionsResult != ES_RETURN_SUCCESS) return script_.subscriptionsResult;
    *count = record_.subscribed.size();
    *out = static_cast<es_event_type_t*>(std::calloc(*count == 0 ? 1 : *count, sizeof(es_event_type_t)));
    if (*out == nullptr) return ES_RETURN_ERROR;
    if (*count != 0) std::memcpy(*out, record_.subscribed.data(), *count * sizeof(es_event_type_t));
    return ES_RETURN_SUCCESS;
}

es_return_t Simulator::mutePath(es_client_t* client, const char* path, es_mute_path_type_t type) {
    std::lock_guard lock(mutex_);
    if (!isLive(client) || path == nullptr) return ES_RETURN_ERROR;
    if (script_.muteResult != ES_RETURN_SUCCESS) return script_.muteResult;
    record_.mutes.push_back({path, type});
    return ES_RETURN_SUCCESS;
}

es_return_t Simulator::mutedPaths(es_client_t* client, es_muted_paths_t** muted) {
    std::lock_guard lock(mutex_);
    if (!isLive(client) || muted == nullptr) return ES_RETURN_ERROR;
    auto list = std::make_unique<MutedPathsList>();
    list->texts.reserve(record_.mutes.size());
    for (const MuteRecord& mute : record_.mutes) list->texts.push_back(mute.path);
    for (std::size_t i = 0; i < record_.mutes.size(); ++i) {
        list->entries.push_back({record_.mutes[i].type, allEventTypes().size(), allEventTypes().data(),
                                 {list->texts[i].size(), list->texts[i].c_str()}});
    }
    list->count = list->entries.size();
    list->paths = list->entries.data();
    *muted = list.release();
    return ES_RETURN_SUCCESS;
}

es_respond_result_t Simulator::respondAuth(es_client_t* client, const es_message_t* message, es_auth_result_t result) {
    std::lock_guard lock(mutex_);
    if (!isLive(client) || message == nullptr) return ES_RESPOND_RESULT_ERR_INVALID_ARGUMENT;
    if (message->action_type != ES_ACTION_TYPE_AUTH) return ES_RESPOND_RESULT_ERR_EVENT_TYPE;
    if (message->event_type == ES_EVENT_TYPE_AUTH_OPEN) return ES_RESPOND_RESULT_ERR_EVENT_TYPE;
    record_.authAnswers.emplace_back(message->seq_num, result);
    return ES_RESPOND_RESULT_SUCCESS;
}

es_respond_result_t Simulator::respondFlags(es_client_t* client, const es_message_t* message, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    if (!isLive(client) || message == nullptr) return ES_RESPOND_RESULT_ERR_INVALID_ARGUMENT;
    if (message->event_type != ES_EVENT_TYPE_AUTH_OPEN) return ES_RESPOND_RESULT_ERR_EVENT_TYPE;
    record_.flagsAnswers.emplace_back(message->seq_num, flags);
    return ES_RESPOND_RESULT_SUCCESS;
}

}  // namespace platform::es

using platform::es::Simulator;

es_new_client_result_t es_new_client(es_client_t** client, es_handler_block_t handler) {
    return Simulator::instance().newClient(client, std::move(handler));
}
es_return_t es_delete_client(es_client_t* client) { return Simulator::instance().deleteClient(client); }
es_clear_cache_result_t es_clear_cache(es_client_t* client) { return Simulator::instance().clearCache(client); }
es_return_t es_subscribe(es_client_t* client, const es_event_type_t* events, std::uint32_t count) {
    return Simulator::instance().subscribe(client, events, count);
}
es_return_t es_unsubscribe_all(es_client_t* client) { return Simulator::instance().unsubscribeAll(client); }
es_return_t es_subscriptions(es_client_t* client, std::size_t* count, es_event_type_t** subscriptions) {
    return Simulator::instance().subscriptions(client, count, subscriptions);
}
void es_release_subscriptions(es_event_type_t* subscriptions) { std::free(subscriptions); }
es_return_t es_mute_path(es_client_t* client, const char* path, es_mute_path_type_t type) {
    return Simulator::instance().mutePath(client, path, type);
}
es_respond_result_t es_respond_auth_result(es_client_t* client, const es_message_t* message, es_auth_result_t result,
                                           bool /*cache*/) {
    return Simulator::instance().respondAuth(client, message, result);
}
es_respond_result_t es_respond_flags_result(es_client_t* client, const es_message_t* message,
                                            std::uint32_t authorizedFlags, bool /*cache*/) {
    return Simulator::instance().respondFlags(client, message, authorizedFlags);
}
es_return_t es_muted_paths_events(es_client_t* client, es_muted_paths_t** muted) {
    return Simulator::instance().mutedPaths(client, muted);
}
void es_release_muted_paths(es_muted_paths_t* muted) {
    std::unique_ptr<platform::es::MutedPathsList> owned(static_cast<platform::es::MutedPathsList*>(muted));
}
// Messages are owned by whoever delivered them in this stand-in; retaining is a no-op.
void es_retain_message(const es_message_t*) {}
void es_release_message(const es_message_t*) {}
