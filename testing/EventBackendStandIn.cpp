#include "EventBackendStandIn.h"

#include <google/protobuf/util/json_util.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "FileText.h"
#include "ossl/OpenSslHandles.h"
#include "proto/ChannelWire.h"
#include "proto/gen/event_log.grpc.pb.h"
#include "responseExecute/DirectiveSignature.h"

namespace zeph::testing {

namespace {

using namespace std::chrono;

// The longest a WaitForAcks step waits; when it runs out, the rest of the script is dropped.
constexpr auto kScriptAckLimit = seconds(20);
// The longest sleep between two looks at conditions that changed_ does not announce, such as a
// cancelled call or a drained write queue.
constexpr auto kCancelPoll = milliseconds(20);
// A flood keeps at most this many messages queued per stream: the stand-in's own memory stays
// flat however many it sends.
constexpr std::size_t kFloodQueued = 16;

// Empty when the peer presented no certificate, so a test can tell an anonymous client from a
// named one.
std::string peerCommonName(const grpc::ServerContextBase& context) {
    const std::shared_ptr<const grpc::AuthContext> auth = context.auth_context();
    if (!auth) return {};
    const std::vector<grpc::string_ref> names = auth->FindPropertyValues("x509_common_name");
    if (names.empty()) return {};
    return std::string(names.front().data(), names.front().size());
}

grpc_ssl_client_certificate_request_type certificateRequest(ClientCertMode mode) {
    switch (mode) {
        case ClientCertMode::None:
            return GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE;
        case ClientCertMode::Optional:
            return GRPC_SSL_REQUEST_CLIENT_CERTIFICATE_AND_VERIFY;
        case ClientCertMode::Required:
            return GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY;
    }
    // Reached only by a value outside the enum.
    return GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE;
}

}  // namespace

// The call itself still succeeds: the refusal travels in the ack as ok = false with this text.
BatchReply BatchReply::reject(std::string text) {
    BatchReply reply;
    reply.ok = false;
    reply.error = std::move(text);
    return reply;
}

// The call ends with this gRPC status instead of an ack, yet the batch stays in the log.
BatchReply BatchReply::failWith(grpc::StatusCode code, std::string message) {
    BatchReply reply;
    reply.status = code;
    reply.statusMessage = std::move(message);
    return reply;
}

// The reply is held until releaseStalled(), the client gives up or the server stops.
BatchReply BatchReply::stalled() {
    BatchReply reply;
    reply.stall = true;
    return reply;
}

BatchReply BatchReply::delayed(std::chrono::milliseconds delay) {
    BatchReply reply;
    reply.delay = delay;
    return reply;
}

// One control stream. Writes go out one at a time from a queue; the end waits for the queued
// writes. The owner reaches a reactor only under its own lock, and a reactor leaves the owner's
// table (under that lock) before it deletes itself, so the owner never calls a deleted one.
class EventBackendStandIn::ChannelReactor final
    : public grpc::ServerBidiReactor<eventwire::AgentMessage, eventwire::ServerMessage> {
public:
    ChannelReactor(EventBackendStandIn& owner, std::uint64_t id, std::string peer)
        : owner_(owner), id_(id), peer_(std::move(peer)) {}

    void begin() { StartRead(&incoming_); }

    void enqueue(eventwire::ServerMessage message) {
        // The caller usually holds the owner's lock already, through onStream(). Once an end has
        // been asked for, the message is dropped without notice.
        std::lock_guard lock(mutex_);
        if (endRequested_) return;
        outbox_.push_back(std::move(message));
        pumpLocked();
    }

    void end(grpc::Status status) {
        // Messages queued before this call still go out; the status is sent after the last of
        // them.
        std::lock_guard lock(mutex_);
        requestEndLocked(std::move(status));
    }

    void stopReading() {
        std::lock_guard lock(mutex_);
        // A read already started still completes and is recorded; only the next one is not
        // started, so later messages stay unread in the transport.
        readingStopped_ = true;
    }

    std::size_t queued() {
        std::lock_guard lock(mutex_);
        // The message being written has left outbox_ but still takes memory, so it counts too.
        return outbox_.size() + (writing_ ? 1 : 0);
    }

    bool ending() {
        std::lock_guard lock(mutex_);
        return endRequested_;
    }

    void OnReadDone(bool ok) override {
        if (!ok) {
            // The agent closed its side: close ours too, unless an end is already on its way.
            std::lock_guard lock(mutex_);
            requestEndLocked(grpc::Status::OK);
            return;
        }
        // Called before this reactor's own lock is taken: onStream() locks the owner first and the
        // reactor second, and the reverse order here could deadlock.
        owner_.recordAgentMessage(id_, peer_, incoming_);
        incoming_.Clear();
        std::lock_guard lock(mutex_);
        // One read is in flight at a time, and the next starts only after the message was
        // recorded, because both use the same buffer.
        if (!finished_ && !readingStopped_) StartRead(&incoming_);
    }

    void OnWriteDone(bool ok) override {
        std::lock_guard lock(mutex_);
        writing_ = false;
        if (!ok) {
            // Nothing more can be delivered; with the queue emptied, the pump goes straight to
            // Finish.
            outbox_.clear();
            requestEndLocked(grpc::Status(grpc::StatusCode::CANCELLED, "write failed"));
            return;
        }
        pumpLocked();
    }

    void OnCancel() override {
        std::lock_guard lock(mutex_);
        // A write still in flight delays Finish until its OnWriteDone.
        outbox_.clear();
        requestEndLocked(grpc::Status::CANCELLED);
    }

    void OnDone() override {
        // gRPC calls OnDone last, after all other reactions. Leaving the owner's table has to come
        // before the delete.
        owner_.streamDone(id_);
        delete this;
    }

private:
    // The first end asked for wins; every call pumps, because an end asked for while a write was
    // in flight is only carried out once that write is done, whether it went through or failed.
    void requestEndLocked(grpc::Status status) {
        // For example, after end(OK) a failing write asks for CANCELLED, but endStatus_ stays OK.
        if (!endRequested_) {
            endRequested_ = true;
            endStatus_ = std::move(status);
        }
        pumpLocked();
    }

    void pumpLocked() {
        // One step per call. With A and B queued and then an end: A is written, its OnWriteDone
        // starts B, and B's OnWriteDone reaches Finish. The finished_ flag keeps Finish from being
        // called twice.
        if (finished_ || writing_) return;
        if (!outbox_.empty()) {
            // StartWrite keeps a pointer to the message, so it sits in current_, untouched until
            // OnWriteDone.
            current_ = std::move(outbox_.front());
            outbox_.pop_front();
            writing_ = true;
            StartWrite(&current_);
            return;
        }
        if (endRequested_) {
            finished_ = true;
            Finish(endStatus_);
        }
    }

    EventBackendStandIn& owner_;
    const std::uint64_t id_;
    const std::string peer_;
    eventwire::AgentMessage incoming_;

    std::recursive_mutex mutex_;
    std::deque<eventwire::ServerMessage> outbox_;
    eventwire::ServerMessage current_;
    bool writing_ = false;
    bool readingStopped_ = false;
    bool endRequested_ = false;
    bool finished_ = false;
    grpc::Status endStatus_;
};

// Mixes two gRPC styles: SendBatch is synchronous and may block its server thread for as long as a
// reply is held, while Channel uses the callback API and returns a reactor at once.
class EventBackendStandIn::Service final
    : public eventwire::EventLogService::WithCallbackMethod_Channel<eventwire::EventLogService::Service> {
public:
    explicit Service(EventBackendStandIn& owner) : owner_(owner) {}

    grpc::Status SendBatch(grpc::ServerContext* context, const eventwire::EventBatch* batch,
                           eventwire::EventAck* ack) override {
        return owner_.answerBatch(*context, *batch, *ack);
    }

    grpc::ServerBidiReactor<eventwire::AgentMessage, eventwire::ServerMessage>* Channel(
        grpc::CallbackServerContext* context) override {
        return owner_.openStream(peerCommonName(*context));
    }

private:
    EventBackendStandIn& owner_;
};

EventBackendStandIn::EventBackendStandIn() : EventBackendStandIn(EventBackendOptions{}) {}

EventBackendStandIn::EventBackendStandIn(EventBackendOptions options) : options_(std::move(options)) {
    const TestPki& pki = TestPki::shared();
    // Only the empty fields are filled in, so a test can replace the server certificate and keep
    // the shared client CA, or the other way round. The trusted root written below is the shared
    // one in either case.
    if (options_.serverCert.certPem.empty()) options_.serverCert = pki.serverCert();
    if (options_.clientCaPem.empty()) options_.clientCaPem = pki.clientCa().certPem();
    rootCaPem_ = pki.serverRoot().certPem();
    scratchDir_ = makeTempDir("zeph-event-backend");
    rootCaPath_ = (std::filesystem::path(scratchDir_) / PkiFiles::kRootBundle).string();
    writeTextFile(rootCaPath_, rootCaPem_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Port 0 lets the system choose; start() then stores the port it got.
    port_ = options_.port;
    try {
        start();
    } catch (...) {
        // No destructor runs for a constructor that throws: the scratch folder goes here.
        std::error_code ignored;
        std::filesystem::remove_all(scratchDir_, ignored);
        throw;
    }
}

EventBackendStandIn::~EventBackendStandIn() {
    // Comes first because handlers and script threads use this object's members until stop() has
    // waited for them.
    stop();
    std::error_code ec;
    std::filesystem::remove_all(scratchDir_, ec);
}

std::string EventBackendStandIn::target() const { return "127.0.0.1:" + std::to_string(port_); }

void EventBackendStandIn::start() {
    {
        std::lock_guard lock(mutex_);
        // A previous stop() left this set. Unless it is cleared before the server listens, batches
        // would be answered UNAVAILABLE and no script would start.
        stopping_ = false;
    }
    grpc::SslServerCredentialsOptions tls(certificateRequest(options_.clientCerts));
    // The private key comes first in this pair, then the certificate.
    tls.pem_key_cert_pairs.push_back({options_.serverCert.keyPem, options_.serverCert.certPem});
    if (options_.clientCerts != ClientCertMode::None) tls.pem_root_certs = options_.clientCaPem;

    service_ = std::make_unique<Service>(*this);
    grpc::ServerBuilder builder;
    int bound = 0;
    // Never shares its port: with gRPC's default SO_REUSEPORT, a restart on the old port would bind
    // beside another root's stand-in that took the port meanwhile, and the kernel would hand that
    // server some of this root's connections.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.AddListeningPort("127.0.0.1:" + std::to_string(port_), grpc::SslServerCredentials(tls), &bound);
    builder.RegisterService(service_.get());
    // 16 * 1024 * 1024 = 16,777,216 bytes, above gRPC's default limit of 4 MiB, so larger batches
    // still reach the handler.
    builder.SetMaxReceiveMessageSize(16 * 1024 * 1024);
    server_ = builder.BuildAndStart();
    // A failed bind shows up as a null server or a port still at 0.
    if (!server_ || bound <= 0) throw std::runtime_error("event backend stand-in could not listen on " + target());
    // Kept across stop(), so a restart listens where clients already expect it.
    port_ = bound;
}

void EventBackendStandIn::stop() {
    {
        std::lock_guard lock(mutex_);
        // Makes a second call harmless, such as the destructor's after an explicit stop().
        if (!server_) return;
        stopping_ = true;
    }
    changed_.notify_all();
    // A deadline of now cancels the open calls instead of letting them finish; Wait() then returns
    // once their handlers are done.
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
    std::vector<std::thread> runners;
    {
        std::lock_guard lock(mutex_);
        // recordAgentMessage() checks stopping_ under this same lock before adding a runner, so
        // none can be added after the swap. The join happens outside the lock because the runners
        // need it to finish.
        runners.swap(scriptRunners_);
    }
    changed_.notify_all();
    for (std::thread& runner : runners) runner.join();
    // The server refers to the registered service, so it has to go first.
    server_.reset();
    service_.reset();
}

// Logged batches, counters, queued replies, the stream script and the port all carry over; only
// the connections are lost.
void EventBackendStandIn::restart() {
    stop();
    start();
}

bool EventBackendStandIn::running() const {
    std::lock_guard lock(mutex_);
    return server_ != nullptr && !stopping_;
}

// The predicate runs with mutex_ held, so it must read members directly and not call the locking
// accessors. On time-out the result is the predicate's last value.
template <typename Predicate>
bool EventBackendStandIn::waitFor(std::chrono::milliseconds limit, Predicate predicate) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, predicate);
}

// ---- SendBatch ----

grpc::Status EventBackendStandIn::answerBatch(grpc::ServerContext& context, const eventwire::EventBatch& batch,
                                             eventwire::EventAck& ack) {
    std::unique_lock lock(mutex_);
    // An index rather than a reference: while this reply is held the lock is released, and another
    // batch may make the vector reallocate.
    const std::size_t index = batches_.size();
    ReceivedBatch received;
    // The request is the handler's own and goes once the reply is sent: its events move rather than
    // copy, so a benchmark's backlog is not slowed by the stand-in's bookkeeping.
    auto& incoming = *const_cast<eventwire::EventBatch&>(batch).mutable_events();
    received.events.reserve(static_cast<std::size_t>(incoming.size()));
    for (eventwire::EventLog& event : incoming) received.events.push_back(std::move(event));
    for (const eventwire::EventLog& event : received.events) ++uidCounts_[event.header().event_uid()];
    received.peerCommonName = peerCommonName(context);
    batches_.push_back(std::move(received));
    // Moving the events out left emptied elements in the batch, so events_size() still gives the
    // number received, here and in the ack.
    eventCount_ += static_cast<std::size_t>(batch.events_size());
    // Queued replies are used up first, one per batch. With a reject and a stall queued, the first
    // batch is refused, the second is held and the third gets the default.
    BatchReply reply = defaultReply_;
    if (!queuedReplies_.empty()) {
        reply = std::move(queuedReplies_.front());
        queuedReplies_.erase(queuedReplies_.begin());
    }
    // Announced before any delay or stall, so waitForBatches() can return while the reply is still
    // held.
    changed_.notify_all();

    // Waits in short slices so a caller that gave up (deadline, cancel) frees the thread.
    auto holdUntil = [&](auto released) {
        while (!released() && !stopping_ && !context.IsCancelled()) changed_.wait_for(lock, kCancelPoll);
    };
    // A delay may end up to one slice late: 50 ms is checked at about 20, 40 and 60 ms unless a
    // notification wakes the thread sooner. A reply with both settings waits out the delay first,
    // then stalls.
    if (reply.delay.count() > 0) {
        const auto until = steady_clock::now() + reply.delay;
        holdUntil([&] { return steady_clock::now() >= until; });
    }
    if (reply.stall) {
        ++stalled_;
        changed_.notify_all();
        // Remembering the number frees just the replies held now. One that stalls at generation 3
        // leaves when it becomes 4; one that stalls after that waits for 5.
        const unsigned long generation = releaseGeneration_;
        holdUntil([&] { return releaseGeneration_ != generation; });
        --stalled_;
        changed_.notify_all();
    }
    // Tested before the cancel, since a shutdown cancels the calls as well and would otherwise
    // look like a client that gave up.
    if (stopping_) return {grpc::StatusCode::UNAVAILABLE, "event backend stand-in stopping"};
    if (context.IsCancelled()) return grpc::Status::CANCELLED;
    if (reply.status != grpc::StatusCode::OK) return {reply.status, reply.statusMessage};
    ack.set_ok(reply.ok);
    ack.set_received(static_cast<std::uint64_t>(batch.events_size()));
    if (!reply.ok) ack.set_error(reply.error);
    // Set only when an ack is returned; held, cancelled or failed batches do not get this far.
    batches_[index].accepted = reply.ok;
    changed_.notify_all();
    return grpc::Status::OK;
}

void EventBackendStandIn::setBatchReply(BatchReply reply) {
    std::lock_guard lock(mutex_);
    // Applies to batches that arrive from now on; one already being held keeps the copy it took on
    // arrival.
    defaultReply_ = std::move(reply);
}

void EventBackendStandIn::queueBatchReplies(std::vector<BatchReply> replies) {
    std::lock_guard lock(mutex_);
    for (BatchReply& reply : replies) queuedReplies_.push_back(std::move(reply));
}

void EventBackendStandIn::releaseStalled() {
    {
        std::lock_guard lock(mutex_);
        // Not remembered for later: with nothing stalled, the next stall still waits for another
        // release.
        ++releaseGeneration_;
    }
    changed_.notify_all();
}

std::size_t EventBackendStandIn::stalledCount() const {
    std::lock_guard lock(mutex_);
    return stalled_;
}

bool EventBackendStandIn::waitForStalled(std::size_t count, std::chrono::milliseconds limit) const {
    return waitFor(limit, [&] { return stalled_ >= count; });
}

std::vector<ReceivedBatch> EventBackendStandIn::batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
}

std::size_t EventBackendStandIn::batchCount() const {
    std::lock_guard lock(mutex_);
    return batches_.size();
}

std::vector<eventwire::EventLog> EventBackendStandIn::events() const {
    std::lock_guard lock(mutex_);
    std::vector<eventwire::EventLog> all;
    all.reserve(eventCount_);
    // Arrival order, including events from refused batches and repeated deliveries.
    for (const ReceivedBatch& batch : batches_) all.insert(all.end(), batch.events.begin(), batch.events.end());
    return all;
}

std::map<std::string, std::size_t> EventBackendStandIn::countsByUid() const {
    std::lock_guard lock(mutex_);
    return uidCounts_;
}

std::size_t EventBackendStandIn::duplicateCount() const {
    std::lock_guard lock(mutex_);
    // Events beyond the first for each uid: a, b, a gives 3 - 2 = 1. Every uid in the map came
    // from a counted event, so the difference cannot go below zero.
    return eventCount_ - uidCounts_.size();
}

bool EventBackendStandIn::waitForBatches(std::size_t count, std::chrono::milliseconds limit) const {
    return waitFor(limit, [&] { return batches_.size() >= count; });
}

bool EventBackendStandIn::waitForEvents(std::size_t count, std::chrono::milliseconds limit) const {
    return waitFor(limit, [&] { return eventCount_ >= count; });
}

bool EventBackendStandIn::waitForDistinctUids(std::size_t count, std::chrono::milliseconds limit) const {
    return waitFor(limit, [&] { return uidCounts_.size() >= count; });
}

// ---- Channel ----

EventBackendStandIn::ChannelReactor* EventBackendStandIn::openStream(std::string peer) {
    std::lock_guard lock(mutex_);
    // Raised before use, which leaves 0 free to mean "the newest stream" in onStream(). Ids grow,
    // so the newest is the last entry of the ordered table.
    const std::uint64_t id = ++nextStreamId_;
    auto* reactor = new ChannelReactor(*this, id, std::move(peer));
    // The entry is in place before the first read starts, so a quick hello finds it.
    streams_[id].reactor = reactor;
    reactor->begin();
    return reactor;
}

void EventBackendStandIn::streamDone(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        streams_.erase(id);
        // Changes together with the erase, so whoever sees the higher count also sees the stream
        // gone from openStreams().
        ++streamsEnded_;
    }
    changed_.notify_all();
}

void EventBackendStandIn::recordAgentMessage(std::uint64_t streamId, const std::string& peer,
                                            const eventwire::AgentMessage& message) {
    std::lock_guard lock(mutex_);
    if (message.has_hello()) {
        hellos_.push_back({message.hello(), peer});
        if (auto entry = streams_.find(streamId); entry != streams_.end()) entry->second.agentUid = message.hello().agent_uid();
        // The script gets its own thread because its steps block, for instance on acks that arrive
        // through this very read path. It runs on a copy, so setStreamScript() affects later
        // hellos only. A second hello on the same stream starts the script again.
        if (!script_.empty() && !stopping_) {
            scriptRunners_.emplace_back([this, streamId, steps = script_] { runScript(streamId, steps); });
        }
    } else if (message.has_ack()) {
        acks_.push_back(message.ack());
        // Counted per stream for WaitForAcks steps, while acks_ collects those of all streams.
        if (auto entry = streams_.find(streamId); entry != streams_.end()) ++entry->second.acks;
    } else if (message.has_pong()) {
        pongs_.push_back(message.pong());
    }
    changed_.notify_all();
}

// Runs the action with mutex_ held, which keeps the reactor from being deleted meanwhile; the
// action must therefore not call methods that lock it again. True means the stream was in the
// table, not that a message was delivered.
bool EventBackendStandIn::onStream(std::uint64_t streamId, const std::function<void(ChannelReactor&)>& action) {
    std::lock_guard lock(mutex_);
    // Needed before std::prev, which has no valid result on an empty table.
    if (streams_.empty()) return false;
    const auto entry = streamId == 0 ? std::prev(streams_.end()) : streams_.find(streamId);
    if (entry == streams_.end()) return false;
    action(*entry->second.reactor);
    return true;
}

// Carries out the steps in order and gives up at the first one that finds its stream gone. The
// steps are passed by value, so they belong to this thread.
void EventBackendStandIn::runScript(std::uint64_t streamId, std::vector<StreamStep> steps) {
    for (const StreamStep& step : steps) {
        bool open = true;
        switch (step.kind) {
            case StreamStep::Kind::Ping: {
                eventwire::ServerMessage ping;
                ping.mutable_ping()->set_sent_at_ms(step.pingSentAtMs);
                open = onStream(streamId, [&](ChannelReactor& stream) { stream.enqueue(ping); });
                break;
            }
            case StreamStep::Kind::Directive:
                // A repeat of 0 or 1 sends the directive once with its action id unchanged; larger
                // counts add a number to each id.
                open = step.repeat <= 1 ? sendScriptedDirective(streamId, step.directive)
                                        : flood(streamId, step);
                break;
            case StreamStep::Kind::StopReading:
                open = onStream(streamId, [&](ChannelReactor& stream) { stream.stopReading(); });
                break;
            case StreamStep::Kind::WaitForAcks:
                // Stopping or a vanished stream also ends the wait, and the next step then
                // notices. The count runs from the start of the stream, not of the step: after a
                // wait for 2 acks, a second wait for 2 passes at once, and waiting for two more
                // takes 4.
                open = waitFor(kScriptAckLimit, [&] {
                    const auto entry = streams_.find(streamId);
                    return stopping_ || entry == streams_.end() || entry->second.acks >= step.acks;
                });
                break;
            case StreamStep::Kind::End:
                open = onStream(streamId, [&](ChannelReactor& stream) { stream.end(step.endStatus); });
                break;
        }
        if (!open) return;
    }
}

bool EventBackendStandIn::sendScriptedDirective(std::uint64_t streamId, const eventwire::EventResponse& directive) {
    eventwire::ServerMessage command;
    *command.mutable_cmd() = signedCopy(directive, streamId);
    // signedCopy() takes mutex_ itself, so signing was finished before onStream() locks it.
    const bool open = onStream(streamId, [&](ChannelReactor& stream) { stream.enqueue(std::move(command)); });
    if (open) {
        std::lock_guard lock(mutex_);
        ++directivesSent_;
    }
    return open;
}

bool EventBackendStandIn::flood(std::uint64_t streamId, const StreamStep& step) {
    eventwire::EventResponse copy = step.directive;
    const std::string baseId = copy.action_id();
    // Padding only lengthens: "abc" with padTo 5 becomes "abcxx", and a longer text stays as it
    // is.
    if (copy.target_ref().size() < step.padTo) copy.mutable_target_ref()->resize(step.padTo, 'x');
    for (std::size_t n = 1; n <= step.repeat; ++n) {
        // Waits for room rather than queueing the whole flood in the stand-in.
        bool room = false;
        while (!room) {
            std::unique_lock lock(mutex_);
            const auto entry = streams_.find(streamId);
            // Looked up anew each round because the stream may end during the wait. An ending
            // reactor drops what it is given, so going on would send nothing.
            if (stopping_ || entry == streams_.end() || entry->second.reactor->ending()) return false;
            room = entry->second.reactor->queued() < kFloodQueued;
            // A finished write does not notify changed_, so room is found by polling. This also
            // releases the lock, which the reactor needs for its own bookkeeping in the owner.
            if (!room) changed_.wait_for(lock, kCancelPoll);
        }
        // Id "a" with three repeats gives "a-1", "a-2" and "a-3". The copy itself stays unsigned,
        // so a directive without a signature is signed anew under each id.
        copy.set_action_id(baseId + "-" + std::to_string(n));
        if (!sendScriptedDirective(streamId, copy)) return false;
    }
    return true;
}

void EventBackendStandIn::setStreamScript(std::vector<StreamStep> steps) {
    std::lock_guard lock(mutex_);
    script_ = std::move(steps);
}

// Reads one JSON object per line, each with a single key naming the step. Any malformed line
// throws with the path and line number, so no partial script is returned.
std::vector<StreamStep> EventBackendStandIn::loadStreamScript(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read stream script " + path);
    std::vector<StreamStep> steps;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted before being skipped, so errors name the line as an editor shows
        // it.
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::string where = path + ":" + std::to_string(number);
        // With exceptions off, bad JSON yields a discarded value, which is not an object and so
        // fails the next check.
        const nlohmann::json item = nlohmann::json::parse(line, nullptr, false);
        if (!item.is_object() || item.size() != 1) throw std::runtime_error(where + ": one key per line expected");
        StreamStep step;
        // A known key with a value of the wrong type matches no branch: {"ping": "x"} ends as an
        // unknown step.
        if (item.contains("ping") && item["ping"].is_number_integer()) {
            step.kind = StreamStep::Kind::Ping;
            step.pingSentAtMs = item["ping"].get<std::int64_t>();
        } else if (item.contains("directive") && item["directive"].is_object()) {
            step.kind = StreamStep::Kind::Directive;
            if (!google::protobuf::util::JsonStringToMessage(item["directive"].dump(), &step.directive).ok()) {
                throw std::runtime_error(where + ": not an EventResponse");
            }
        } else if (item.contains("flood") && item["flood"].is_object() && item["flood"].contains("directive")) {
            const nlohmann::json& flood = item["flood"];
            step.kind = StreamStep::Kind::Directive;
            step.repeat = flood.value("count", std::size_t{1});
            step.padTo = flood.value("pad_to", std::size_t{0});
            if (!google::protobuf::util::JsonStringToMessage(flood["directive"].dump(), &step.directive).ok()) {
                throw std::runtime_error(where + ": not an EventResponse");
            }
        } else if (item.contains("stop_reading")) {
            // Only the key matters here; its value is ignored.
            step.kind = StreamStep::Kind::StopReading;
        } else if (item.contains("wait_acks") && item["wait_acks"].is_number_unsigned()) {
            step.kind = StreamStep::Kind::WaitForAcks;
            step.acks = item["wait_acks"].get<std::size_t>();
        } else if (item.contains("end") && item["end"].is_object()) {
            step.kind = StreamStep::Kind::End;
            const nlohmann::json& end = item["end"];
            // Without a code the stream ends with 0, which is OK; {"end": {"code": 14, "message":
            // "bye"}} ends it as UNAVAILABLE.
            step.endStatus = grpc::Status(static_cast<grpc::StatusCode>(end.value("code", 0)), end.value("message", ""));
        } else {
            throw std::runtime_error(where + ": unknown step");
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

bool EventBackendStandIn::sendPing(std::int64_t sentAtMs) {
    eventwire::ServerMessage ping;
    ping.mutable_ping()->set_sent_at_ms(sentAtMs);
    // Stream 0 means the newest one; the result is false when none is open.
    return onStream(0, [&](ChannelReactor& stream) { stream.enqueue(ping); });
}

// The key is kept as PEM text and parsed again for each signature. Id and key change under one
// lock, so a directive is not signed with one key under the other's id.
void EventBackendStandIn::setDirectiveSigner(std::string keyId, std::string privateKeyPem) {
    ossl::keyFromPem(privateKeyPem);  // throws now rather than at the first directive
    std::lock_guard lock(mutex_);
    signerKeyId_ = std::move(keyId);
    signerKeyPem_ = std::move(privateKeyPem);
}

eventwire::EventResponse EventBackendStandIn::signedCopy(const eventwire::EventResponse& directive,
                                                         std::uint64_t streamId) const {
    std::string keyId, keyPem, agentUid;
    {
        // Takes copies under the lock and signs after releasing it, so the key work does not hold
        // up the streams.
        std::lock_guard lock(mutex_);
        keyId = signerKeyId_;
        keyPem = signerKeyPem_;
        const auto entry = streamId == 0 ? (streams_.empty() ? streams_.end() : std::prev(streams_.end()))
                                         : streams_.find(streamId);
        // Stays empty until the stream's hello has arrived, so a directive sent earlier is signed
        // without an agent uid unless it brings its own.
        if (entry != streams_.end()) agentUid = entry->second.agentUid;
    }
    eventwire::EventResponse copy = directive;
    // Without a signer, or with a signature already present, the directive goes out exactly as
    // given, which lets a test send an unsigned or wrongly signed one.
    if (keyPem.empty() || !copy.signature().empty()) return copy;
    // Both fields are filled before signing so that the signature is made from the copy as it is
    // sent. Values already set are kept, so a test can address another agent.
    if (copy.signing_key_id().empty()) copy.set_signing_key_id(keyId);
    if (copy.agent_uid().empty()) copy.set_agent_uid(agentUid);
    const ossl::Key key = ossl::keyFromPem(keyPem);
    copy.set_signature(directivesig::sign(Edr::toEdr(copy), key.get()));
    return copy;
}

bool EventBackendStandIn::sendDirective(const eventwire::EventResponse& directive) {
    eventwire::ServerMessage command;
    *command.mutable_cmd() = signedCopy(directive, 0);
    return onStream(0, [&](ChannelReactor& stream) { stream.enqueue(command); });
}

bool EventBackendStandIn::endStream(grpc::Status status) {
    return onStream(0, [&](ChannelReactor& stream) { stream.end(status); });
}

std::vector<ReceivedHello> EventBackendStandIn::hellos() const {
    // Hellos from all streams in arrival order, kept when a stream ends or the server restarts.
    std::lock_guard lock(mutex_);
    return hellos_;
}

std::vector<eventwire::Ack> EventBackendStandIn::acks() const {
    std::lock_guard lock(mutex_);
    return acks_;
}

std::vector<eventwire::Pong> EventBackendStandIn::pongs() const {
    std::lock_guard lock(mutex_);
    return pongs_;
}

std::size_t EventBackendStandIn::openStreams() const {
    std::lock_guard lock(mutex_);
    // A stream counts until its OnDone, so one that was just told to end may still be included.
    return streams_.size();
}

std::size_t EventBackendStandIn::directivesSent() const {
    std::lock_guard lock(mutex_);
    // Raised by scripted directives, each message of a flood included; sendDirective() does not
    // change it.
    return directivesSent_;
}

std::size_t EventBackendStandIn::streamsEnded() const {
    std::lock_guard lock(mutex_);
    return streamsEnded_;
}

bool EventBackendStandIn::waitForHellos(std::size_t count, std::chrono::milliseconds limit) const {
    // Counts since construction, not since this call: with two hellos already recorded, waiting
    // for 2 returns at once and waiting for the next one takes 3. The other waits on totals work
    // the same way.
    return waitFor(limit, [&] { return hellos_.size() >= count; });
}

bool EventBackendStandIn::waitForAcks(std::size_t count, std::chrono::milliseconds limit) const {
    return waitFor(limit, [&] { return acks_.size() >= count; });
}

bool EventBackendStandIn::waitForPongs(std::size_t count, std::chrono::milliseconds limit) const {
    return waitFor(limit, [&] { return pongs_.size() >= count; });
}

bool EventBackendStandIn::waitForStreamsEnded(std::size_t count, std::chrono::milliseconds limit) const {
    return waitFor(limit, [&] { return streamsEnded_ >= count; });
}

}  // namespace zeph::testing
