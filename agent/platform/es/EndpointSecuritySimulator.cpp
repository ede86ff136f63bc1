/*
 * Takes messages from a sender, gives each a private copy and leads it through filtering,
 * stamping, a queued handler call and a final outcome. submit filters and stamps, runDelivery
 * calls the handler on the queue's thread, and settleLocked closes the message once the handler is
 * back and no retain is left. Answers, retains and releases find their message in inFlight_ by the
 * address of that copy. The handler, the warning sink and thread joins run without mutex_, because
 * they may need it themselves. Creating or deleting a client raises generation_, so a task queued
 * for an earlier client drops itself.
 */
#include "platform/es/EndpointSecuritySimulator.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stdlib.h>

#include "platform/es/ReplaySource.h"

// The opaque client handle: only its address matters.
struct es_client_t {
    int id = 0;
};

namespace platform::es {

namespace {

// Poisoned storage kept back from the allocator, so a late read lands on poison rather than on
// memory a newer message reuses.
constexpr std::size_t kSpentKept = 256;

// The run script and whole-process tests script the service through the environment:
// ZEPH_ES_SIMULATOR_NEW_CLIENT holds the answers of successive es_new_client calls, as numbers
// separated by commas ("4,4,0": refused twice for want of Full Disk Access, then connected).
SimulatorScript scriptFromEnvironment() {
    // Read once, when the singleton is constructed; a later reset() replaces these answers with
    // its own script.
    SimulatorScript script;
    const char* answers = std::getenv("ZEPH_ES_SIMULATOR_NEW_CLIENT");
    if (answers == nullptr) return script;
    const char* cursor = answers;
    while (*cursor != '\0') {
        char* end = nullptr;
        const long value = std::strtol(cursor, &end, 10);
        // Parsing stops at the first piece that is not a number and keeps what came before: "4,,0"
        // yields just 4, because the second read starts at a comma.
        if (end == cursor) break;
        script.newClientResults.push_back(static_cast<es_new_client_result_t>(value));
        cursor = (*end == ',') ? end + 1 : end;
    }
    return script;
}

// A path mute covers every event type.
const std::array<es_event_type_t, ES_EVENT_TYPE_LAST>& allEventTypes() {
    // Built once and kept for the life of the process, so every list handed out can point at this
    // array without owning it.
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

void writeToStandardError(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

std::uint64_t machTicksAt(Clock::SteadyTime time) {
    return nanosecondsToMachTicks(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count()));
}

}  // namespace

// One accepted message. The map, the queued task and a waiting deliverSync share ownership, so the
// outcome stays readable after the map entry is erased or the wait has timed out.
struct Simulator::InFlight {
    explicit InFlight(MessageStorage copy) : storage(std::move(copy)) {}

    MessageStorage storage;
    // Address of the message inside storage, which is the pointer the handler sees and the key in
    // inFlight_.
    const es_message_t* key = nullptr;
    Clock::SteadyTime acceptedAt{};
    // Stays zero for messages that are not authorisations. Kept in nanoseconds, so the deadline
    // check in respond needs no conversion from ticks.
    std::chrono::nanoseconds budget{0};
    int retains = 0;
    bool handlerReturned = false;
    // Set when the client went away before the handler was called; such a message never reaches
    // outcomes_.
    bool dropped = false;
    bool settled = false;
    SimulatorOutcome outcome;
};

Simulator::Simulator() : script_(scriptFromEnvironment()), clock_(&systemClock()), warningSink_(writeToStandardError) {}

// The client and queue are detached under the lock, but the replay thread and the queue are ended
// outside it, since both run code that takes mutex_.
Simulator::~Simulator() {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard lock(mutex_);
        live_.reset();
        ++generation_;
        queue = std::move(queue_);
    }
    // Assigning an empty jthread requests a stop and joins the old thread; the stop also wakes a
    // replay waiting in deliverSync.
    replay_ = {};
    queue.reset();
}

Simulator& Simulator::instance() {
    static Simulator simulator;
    return simulator;
}

// The live client is deleted first, with mutex_ released because deleteClient locks it. That also
// joins a running replay, so clearing replayStarted_ lets the next subscribe start a new one. The
// warning sink is kept.
void Simulator::reset(SimulatorScript script) {
    es_client_t* live = nullptr;
    {
        std::lock_guard lock(mutex_);
        live = live_.get();
    }
    if (live != nullptr) deleteClient(live);
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    record_ = {};
    clock_ = &systemClock();
    inFlight_.clear();
    spent_.clear();
    outcomes_.clear();
    nextSeq_ = {};
    nextGlobalSeq_ = script_.globalSeqStart;
    activeMutes_.clear();
    subscribedTypes_ = {};
    backlog_ = 0;
    replayStarted_ = false;
}

SimulatorRecord Simulator::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

std::vector<SimulatorOutcome> Simulator::outcomes() const {
    std::lock_guard lock(mutex_);
    return {outcomes_.begin(), outcomes_.end()};
}

bool Simulator::hasLiveClient() const {
    std::lock_guard lock(mutex_);
    return live_ != nullptr;
}

void Simulator::setClock(Clock& clock) {
    std::lock_guard lock(mutex_);
    clock_ = &clock;
}

void Simulator::setWarningSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(mutex_);
    // An empty sink restores standard error, so warn always has something to call.
    warningSink_ = sink ? std::move(sink) : writeToStandardError;
}

void Simulator::warn(const std::string& text) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(mutex_);
        // Copied so the call below runs unlocked; a sink that calls back into the simulator would
        // otherwise deadlock on mutex_.
        sink = warningSink_;
    }
    try {
        sink(text);
    } catch (...) {
        // A throwing sink must not lose the warning or end the replay thread, which also warns
        // from its catch blocks.
        writeToStandardError(text);
    }
}

void Simulator::skipSeq(es_event_type_t type, std::uint64_t count) {
    if (type >= ES_EVENT_TYPE_LAST) return;
    std::lock_guard lock(mutex_);
    // With seqStart 0 and two messages delivered (0 and 1), the next number is 2; skipping 3 makes
    // it 5, so the client sees 2 to 4 missing. Before a type's first message the skip counts from
    // seqStart.
    nextSeq_[type] = nextSeq_[type].value_or(script_.seqStart) + count;
}

void Simulator::skipGlobalSeq(std::uint64_t count) {
    std::lock_guard lock(mutex_);
    nextGlobalSeq_ += count;
}

// Call with mutex_ held. The null test matters: with no client live_ is null too, and a null
// handle would otherwise compare equal.
bool Simulator::isLive(const es_client_t* client) const { return client != nullptr && client == live_.get(); }

// ---- delivery ------------------------------------------------------------------------------

void Simulator::stampLocked(InFlight& item) {
    es_message_t& message = item.storage.message();
    const Clock::SteadyTime now = clock_->steadyNow();
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->wallNow().time_since_epoch());
    message.version = script_.version;
    // Splits wall time into whole seconds and the rest: 1,500,000,000 ns gives tv_sec 1 and
    // tv_nsec 500,000,000.
    message.time.tv_sec = static_cast<time_t>(wall.count() / 1'000'000'000);
    message.time.tv_nsec = static_cast<long>(wall.count() % 1'000'000'000);
    message.mach_time = machTicksAt(now);
    // submit has already checked that event_type is below ES_EVENT_TYPE_LAST, which this index
    // relies on.
    std::optional<std::uint64_t>& next = nextSeq_[message.event_type];
    message.seq_num = next.value_or(script_.seqStart);
    next = message.seq_num + 1;
    message.global_seq_num = nextGlobalSeq_++;

    item.acceptedAt = now;
    if (message.action_type == ES_ACTION_TYPE_AUTH) {
        const auto perType = script_.deadlineByType.find(message.event_type);
        item.budget = perType != script_.deadlineByType.end() ? perType->second : script_.authDeadline;
        // Both terms are mach ticks: with the default script the deadline lies 15 seconds' worth
        // of ticks after mach_time.
        message.deadline = message.mach_time + nanosecondsToMachTicks(static_cast<std::uint64_t>(item.budget.count()));
    } else {
        message.deadline = 0;
    }
    // Copied out because the message itself is poisoned when it settles, while the outcome is kept
    // and respond judges answers by it.
    item.outcome.seqNum = message.seq_num;
    item.outcome.globalSeqNum = message.global_seq_num;
    item.outcome.eventType = message.event_type;
    item.outcome.actionType = message.action_type;
}

std::pair<DeliveryStatus, std::shared_ptr<Simulator::InFlight>> Simulator::submit(const es_message_t& message) {
    // Copied before taking the lock: the copy is the dearest step and needs no shared state.
    auto item = std::make_shared<InFlight>(MessageStorage::copyOf(message));
    const es_message_t& copy = item->storage.message();
    // The hand-off to the delivery queue wakes its thread; done outside `mutex_`, so the woken
    // thread does not block at once on the lock the sender still holds. Senders hand off in the
    // order they stamp; the queue outlives the hand-off even if the client is deleted meanwhile.
    std::shared_ptr<SerialQueue> queue;
    // Lock order is submitOrder_ first, then mutex_; code holding mutex_ must not call submit.
    std::lock_guard order(submitOrder_);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (live_ == nullptr || queue_ == nullptr) return {DeliveryStatus::NoClient, nullptr};
        // The range test comes first because the type indexes subscribedTypes_. Messages refused
        // here or by a mute are never stamped, so they use up no sequence number and cause no gap.
        if (copy.event_type >= ES_EVENT_TYPE_LAST || !subscribedTypes_[copy.event_type]) {
            ++record_.notSubscribed;
            return {DeliveryStatus::NotSubscribed, nullptr};
        }
        if (mutedByInitiator(activeMutes_, copy) || mutedByTargets(activeMutes_, copy)) {
            ++record_.muted;
            return {DeliveryStatus::Muted, nullptr};
        }
        stampLocked(*item);
        item->key = &copy;
        inFlight_.emplace(item->key, item);
        // Raised here and lowered at the start of runDelivery, so it counts messages waiting, not
        // the one being handled.
        ++backlog_;
        if (backlog_ > record_.peakBacklog) record_.peakBacklog = backlog_;
        queue = queue_;
        // Ties the task to this client; runDelivery compares it to tell whether the client has
        // been deleted or replaced since.
        generation = generation_;
    }
    queue->async([this, generation, item] { runDelivery(generation, item); });
    return {DeliveryStatus::Delivered, item};
}

// Runs on the delivery queue's thread, one message at a time. It holds mutex_ before and after the
// handler but not during it, so the handler can answer, retain or delete the client.
void Simulator::runDelivery(std::uint64_t generation, const std::shared_ptr<InFlight>& item) {
    es_handler_block_t handler;
    es_client_t* client = nullptr;
    {
        std::lock_guard lock(mutex_);
        --backlog_;
        if (generation != generation_ || live_ == nullptr) {
            ++record_.droppedAtDelete;
            item->dropped = true;
            inFlight_.erase(item->key);
            // Wakes a deliverSync waiting on this message, which then reports Dropped, and a
            // waitUntilIdle watching the backlog.
            changed_.notify_all();
            return;
        }
        // A copy, because deleteClient clears handler_, possibly from inside this very handler,
        // and the function must outlive its own call.
        handler = handler_;
        client = live_.get();
        // Set in the same locked step that lowers backlog_, so waitUntilIdle cannot see an idle
        // moment between the two.
        inHandler_ = true;
        ++record_.delivered;
    }
    try {
        handler(client, &item->storage.message());
    } catch (...) {
        // An escaping exception is counted and the message still settles as if the handler had
        // returned normally.
        std::lock_guard lock(mutex_);
        ++record_.handlerExceptions;
    }
    std::lock_guard lock(mutex_);
    inHandler_ = false;
    item->handlerReturned = true;
    settleLocked(item);
    changed_.notify_all();
}

// Once the handler has returned and no retain is outstanding, the outcome is final and the
// message's storage is poisoned.
void Simulator::settleLocked(const std::shared_ptr<InFlight>& item) {
    // Reached from runDelivery and from release, whichever comes last. With one retain
    // outstanding, the handler's return does nothing here and the matching release settles the
    // message.
    if (item->settled || !item->handlerReturned || item->retains > 0) return;
    item->settled = true;
    outcomes_.push_back(item->outcome);
    // From here on an answer with this pointer gets NOT_FOUND, and a retain or release of it is
    // ignored.
    inFlight_.erase(item->key);
    item->storage.poison();
    spent_.push_back(std::move(item->storage));
    if (spent_.size() > kSpentKept) spent_.pop_front();
}

// The outcome is a snapshot taken when the wait ends. An answer given later, on a retained
// message, shows up only in outcomes().
Delivery Simulator::deliverSync(const es_message_t& message, std::chrono::milliseconds limit, std::stop_token stop) {
    auto [status, item] = submit(message);
    if (item == nullptr) return {status, {}};
    std::unique_lock lock(mutex_);
    const bool done =
        changed_.wait_for(lock, stop, limit, [&] { return item->handlerReturned || item->dropped; });
    if (item->dropped) return {DeliveryStatus::Dropped, item->outcome};
    // A stop request ends the wait early and is also reported as TimedOut. The message stays
    // queued or in its handler either way.
    return {done ? DeliveryStatus::Delivered : DeliveryStatus::TimedOut, item->outcome};
}

std::size_t Simulator::deliverBurst(const std::vector<MessageStorage>& messages, double perSecond) {
    std::size_t queued = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (perSecond > 0) {
            // Each send time is measured from the start, so delays do not add up: at 100 per
            // second, message 250 is due 2.5 seconds in, however late earlier ones went out.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(static_cast<double>(i) / perSecond)));
        }
        if (submit(messages[i].message()).first == DeliveryStatus::Delivered) ++queued;
    }
    return queued;
}

bool Simulator::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Both conditions are needed, since the backlog reaches 0 while the last message is still in
    // the handler. A retained message does not keep the service busy.
    return changed_.wait_for(lock, limit, [&] { return backlog_ == 0 && !inHandler_; });
}

// ---- answers and message lifetime ----------------------------------------------------------

es_respond_result_t Simulator::respond(es_client_t* client, const es_message_t* message, AnswerKind kind,
                                       es_auth_result_t result, std::uint32_t flags, bool cache) {
    std::lock_guard lock(mutex_);
    if (!isLive(client) || message == nullptr) return ES_RESPOND_RESULT_ERR_INVALID_ARGUMENT;
    // The lookup is by address, so the pointer must be the one the handler received; a client's
    // own copy of the message is not found.
    const auto found = inFlight_.find(message);
    if (found == inFlight_.end()) return ES_RESPOND_RESULT_NOT_FOUND;
    InFlight& item = *found->second;
    SimulatorOutcome& outcome = item.outcome;
    const es_respond_result_t verdict = judgeAnswer(outcome.actionType, outcome.eventType, outcome.answered, kind);
    if (verdict != ES_RESPOND_RESULT_SUCCESS) {
        // A refusal is noted but leaves answered unset, so a correct answer can still follow.
        outcome.refusedAnswers.push_back(verdict);
        return verdict;
    }
    outcome.answered = true;
    outcome.answer = kind;
    outcome.result = result;
    outcome.flags = flags;
    outcome.cacheRequested = cache;
    outcome.latency = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->steadyNow() - item.acceptedAt);
    // The limit is inclusive: with a 15 second budget, an answer at exactly 15 seconds is in time.
    // A late answer is still recorded and returns success; only this flag tells.
    outcome.deadlineMet = outcome.latency <= item.budget;
    if (kind == AnswerKind::Flags) {
        record_.flagsAnswers.emplace_back(outcome.seqNum, flags);
    } else {
        record_.authAnswers.emplace_back(outcome.seqNum, result);
    }
    return ES_RESPOND_RESULT_SUCCESS;
}

void Simulator::retain(const es_message_t* message) {
    std::lock_guard lock(mutex_);
    const auto found = inFlight_.find(message);
    // Counted, so each retain needs its own release. Pointers that are unknown or already settled
    // are ignored.
    if (found != inFlight_.end()) ++found->second->retains;
}

void Simulator::release(const es_message_t* message) {
    std::lock_guard lock(mutex_);
    const auto found = inFlight_.find(message);
    if (found == inFlight_.end() || found->second->retains == 0) return;
    // Holds the message alive, because settleLocked erases the map entry that found points to.
    const std::shared_ptr<InFlight> item = found->second;
    --item->retains;
    settleLocked(item);
}

// ---- client set-up -------------------------------------------------------------------------

es_new_client_result_t Simulator::newClient(es_client_t** client, es_handler_block_t handler) {
    std::lock_guard lock(mutex_);
    ++record_.newClientCalls;
    // Bad arguments are refused before the script is read, so such a call is counted but uses up
    // no scripted answer.
    if (client == nullptr || !handler) return ES_NEW_CLIENT_RESULT_ERR_INVALID_ARGUMENT;
    es_new_client_result_t result = ES_NEW_CLIENT_RESULT_SUCCESS;
    if (!script_.newClientResults.empty()) {
        result = script_.newClientResults.front();
        script_.newClientResults.pop_front();
    }
    if (result != ES_NEW_CLIENT_RESULT_SUCCESS) return result;
    // Checked after the script, so a call made while a client is live still consumes a scripted
    // success.
    if (live_ != nullptr) return ES_NEW_CLIENT_RESULT_ERR_TOO_MANY_CLIENTS;
    live_ = std::make_unique<es_client_t>(es_client_t{record_.newClientCalls});
    handler_ = std::move(handler);
    // deleteClient raised it as well; a new value for each client keeps tasks of different clients
    // apart.
    ++generation_;
    queue_ = std::make_shared<SerialQueue>("es.client.delivery");
    *client = live_.get();
    return ES_NEW_CLIENT_RESULT_SUCCESS;
}

// Detaches everything under the lock, waits for a running handler, then lets the queue and the
// replay thread end unlocked. The local jthread joins when the function returns.
es_return_t Simulator::deleteClient(es_client_t* client) {
    std::shared_ptr<SerialQueue> queue;
    std::jthread replay;
    {
        std::unique_lock lock(mutex_);
        ++record_.deleteClientCalls;
        if (!isLive(client)) return ES_RETURN_ERROR;
        live_.reset();
        handler_ = nullptr;
        ++generation_;
        record_.subscribed.clear();
        subscribedTypes_ = {};
        activeMutes_.clear();
        queue = std::move(queue_);
        replay = std::move(replay_);
        // Wakes a replay waiting in deliverSync. Without it, a delete made from inside the handler
        // would join a thread that is waiting for that same handler to return.
        replay.request_stop();
        changed_.notify_all();
        // A handler already running finishes before delete returns; from inside the handler
        // itself there is nothing to wait for.
        if (queue != nullptr && !queue->isCurrent()) changed_.wait(lock, [&] { return !inHandler_; });
    }
    // Outside the lock: the queue's remaining tasks take it to count themselves dropped.
    queue.reset();
    return ES_RETURN_SUCCESS;
}

es_clear_cache_result_t Simulator::clearCache(es_client_t* client) {
    std::lock_guard lock(mutex_);
    // Counted before the check, so calls with a stale handle appear in the record too.
    ++record_.clearCacheCalls;
    if (!isLive(client)) return ES_CLEAR_CACHE_RESULT_ERR_INTERNAL;
    return script_.clearCacheResult;
}

es_return_t Simulator::subscribe(es_client_t* client, const es_event_type_t* events, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    if (!isLive(client) || events == nullptr || count == 0) return ES_RETURN_ERROR;
    if (script_.subscribeResult != ES_RETURN_SUCCESS) return script_.subscribeResult;
    // All types are checked before any is stored, so one invalid type leaves the subscriptions as
    // they were.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (events[i] >= ES_EVENT_TYPE_LAST) return ES_RETURN_ERROR;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // A type subscribed twice is listed once, at its first position.
        if (!subscribedTypes_[events[i]]) record_.subscribed.push_back(events[i]);
        subscribedTypes_[events[i]] = true;
    }
    // Replay events are filtered as they are submitted, so mutes meant to cover the whole replay
    // must be set before the first subscribe.
    startReplayLocked();
    return ES_RETURN_SUCCESS;
}

// Subscriptions are checked in submit alone, so messages already queued still reach the handler.
es_return_t Simulator::unsubscribeAll(es_client_t* client) {
    std::lock_guard lock(mutex_);
    if (!isLive(client)) return ES_RETURN_ERROR;
    record_.subscribed.clear();
    subscribedTypes_ = {};
    return ES_RETURN_SUCCESS;
}

// The caller gets its own calloc'd array and frees it with es_release_subscriptions. An empty list
// still allocates one element, because calloc may return null for size zero, which would look like
// a failure.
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
    // The record keeps the path as the client gave it and mutedPaths reports from it; activeMutes_
    // is what submit filters with.
    record_.mutes.push_back({path, type});
    activeMutes_.push_back({path, type});
    // The kernel names a process by its resolved path: a literal mute of a path that resolves
    // elsewhere also covers the resolved one.
    if (type == ES_MUTE_PATH_TYPE_LITERAL) {
        char resolved[PATH_MAX];
        // Resolved once, at the time of the call: later link changes are not followed, and a path
        // that cannot be resolved is muted only as written.
        if (::realpath(path, resolved) != nullptr && std::strcmp(resolved, path) != 0) {
            activeMutes_.push_back({resolved, type});
        }
    }
    return ES_RETURN_SUCCESS;
}

es_return_t Simulator::mutedPaths(es_client_t* client, es_muted_paths_t** muted) {
    std::lock_guard lock(mutex_);
    if (!isLive(client) || muted == nullptr) return ES_RETURN_ERROR;
    auto list = std::make_unique<MutedPathsList>();
    list->texts.reserve(record_.mutes.size());
    for (const MuteRecord& mute : record_.mutes) list->texts.push_back(mute.path);
    // A second loop, because entries point into the strings: taking c_str() while texts could
    // still grow would leave dangling pointers once it moved them.
    for (std::size_t i = 0; i < record_.mutes.size(); ++i) {
        list->entries.push_back({record_.mutes[i].type, allEventTypes().size(), allEventTypes().data(),
                                 {list->texts[i].size(), list->texts[i].c_str()}});
    }
    list->count = list->entries.size();
    list->paths = list->entries.data();
    *muted = list.release();
    return ES_RETURN_SUCCESS;
}

// ---- replay ---------------------------------------------------------------------------------

void Simulator::startReplayLocked() {
    // Stays set after the client is deleted, so a later client gets no second replay until
    // reset().
    if (replayStarted_) return;
    const char* input = std::getenv("ZEPH_ES_SIMULATOR_REPLAY");
    if (input == nullptr || *input == '\0') return;
    const char* output = std::getenv("ZEPH_ES_SIMULATOR_OUTCOMES");
    replayStarted_ = true;
    // The two names are copied into the thread, which may outlive the environment strings getenv
    // points to.
    replay_ = std::jthread([this, input = std::string(input), output = std::string(output == nullptr ? "" : output)](
                               std::stop_token stop) {
        try {
            // Events go one at a time: each waits up to 60 seconds for its handler before the next
            // can be sent.
            ReplayTarget target{
                [this, stop](const es_message_t& message) { return deliverSync(message, std::chrono::seconds(60), stop); },
                [this](const std::string& text) { warn(text); },
                [this] {
                    std::lock_guard lock(mutex_);
                    ++record_.replaySkippedLines;
                },
            };
            replayFile(input, output, target, stop);
        } catch (const std::exception& error) {
            // An exception leaving the thread function would terminate the process, so it becomes
            // a warning.
            warn(std::string("es replay stopped: ") + error.what());
        } catch (...) {
            warn("es replay stopped");
        }
    });
}

}  // namespace platform::es

using platform::es::AnswerKind;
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
// Matches the calloc in subscriptions.
void es_release_subscriptions(es_event_type_t* subscriptions) { std::free(subscriptions); }
es_return_t es_mute_path(es_client_t* client, const char* path, es_mute_path_type_t type) {
    return Simulator::instance().mutePath(client, path, type);
}
es_return_t es_muted_paths_events(es_client_t* client, es_muted_paths_t** muted) {
    return Simulator::instance().mutedPaths(client, muted);
}
void es_release_muted_paths(es_muted_paths_t* muted) {
    // Cast back to the full type before deleting: the public struct has no virtual destructor, so
    // deleting through it would not free the strings and entries. Null is harmless.
    std::unique_ptr<platform::es::MutedPathsList> owned(static_cast<platform::es::MutedPathsList*>(muted));
}
es_respond_result_t es_respond_auth_result(es_client_t* client, const es_message_t* message, es_auth_result_t result,
                                           bool cache) {
    return Simulator::instance().respond(client, message, AnswerKind::Auth, result, 0, cache);
}
es_respond_result_t es_respond_flags_result(es_client_t* client, const es_message_t* message,
                                            std::uint32_t authorizedFlags, bool cache) {
    // The allow result only fills the parameter; for this kind the record stores the flags.
    return Simulator::instance().respond(client, message, AnswerKind::Flags, ES_AUTH_RESULT_ALLOW, authorizedFlags,
                                         cache);
}
void es_retain_message(const es_message_t* message) { Simulator::instance().retain(message); }
void es_release_message(const es_message_t* message) { Simulator::instance().release(message); }
