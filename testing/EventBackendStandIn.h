#pragma once
// The backend's event service as tests see it: a gRPC `EventLogService` on 127.0.0.1 with TLS
// from the test PKI and client certificates off, optional or required. Clients dial target()
// and verify the server as "backend.test" against rootCaPath().
//
// `SendBatch` records every batch on arrival (before delays and stalls) with the caller's
// certificate name, keeps the events in order, counts each event id (duplicates show as counts
// above one) and answers as scripted: accept, `ok=false` with a text, any status, after a delay,
// or stalled until the test releases it. `Channel` records hellos, acknowledgements and pongs,
// sends pings and directives the test (or a JSON-Lines script) gives, and ends the stream with
// any status.
//
// stop() cuts every open call and closes the port; restart() listens again on the same port.
// Every wait is bounded. The destructor stops.

#include <grpcpp/support/status.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ClientCertMode.h"
#include "TestPki.h"
#include "proto/gen/event_log.pb.h"

namespace grpc {
class Server;
class ServerContext;
}  // namespace grpc

namespace zeph::testing {

namespace eventwire = varn::edr::events::v1;

struct EventBackendOptions {
    CertKey serverCert{};  // empty: TestPki::shared().serverCert()
    ClientCertMode clientCerts = ClientCertMode::None;
    std::string clientCaPem{};  // empty: TestPki::shared().clientCa()
    int port = 0;             // 0: a free port
};

// How one `SendBatch` is answered.
struct BatchReply {
    grpc::StatusCode status = grpc::StatusCode::OK;
    std::string statusMessage;
    bool ok = true;     // the acknowledgement's verdict when the status is OK
    std::string error;  // its text when not ok
    std::chrono::milliseconds delay{0};
    bool stall = false;  // until releaseStalled() or stop()

    static BatchReply accept() { return {}; }
    static BatchReply reject(std::string text);
    static BatchReply failWith(grpc::StatusCode code, std::string message);
    static BatchReply stalled();
    static BatchReply delayed(std::chrono::milliseconds delay);
};

struct ReceivedBatch {
    std::vector<eventwire::EventLog> events;
    std::string peerCommonName;  // empty without a client certificate
    bool accepted = false;       // answered OK with ok=true (set once answered)
};

struct ReceivedHello {
    eventwire::Hello hello;
    std::string peerCommonName;
};

// One step of a stream script, run in order once the hello has arrived.
//
// A Directive step with `repeat` above one floods: copies whose action ids end in "-<n>", sent as
// fast as the stream takes them (the stand-in queues at most a few at a time), their target_ref
// padded with 'x' to `padTo` bytes. StopReading leaves the agent's messages unread from then on,
// as a backend that stopped reading does: the agent's writes fill the flow-control window.
struct StreamStep {
    enum class Kind { Ping, Directive, WaitForAcks, End, StopReading };
    Kind kind = Kind::Ping;
    std::int64_t pingSentAtMs = 0;
    eventwire::EventResponse directive;
    std::size_t repeat = 1;
    std::size_t padTo = 0;
    std::size_t acks = 0;  // WaitForAcks: total acknowledgements on this stream
    grpc::Status endStatus;
};

class EventBackendStandIn {
public:
    EventBackendStandIn();
    explicit EventBackendStandIn(EventBackendOptions options);
    ~EventBackendStandIn();
    EventBackendStandIn(const EventBackendStandIn&) = delete;
    EventBackendStandIn& operator=(const EventBackendStandIn&) = delete;

    int port() const { return port_; }
    std::string target() const;  // "127.0.0.1:<port>"
    const std::string& rootCaPath() const { return rootCaPath_; }
    const std::string& rootCaPem() const { return rootCaPem_; }

    void stop();
    void restart();  // same port; recordings kept
    bool running() const;

    // ---- SendBatch ----
    void setBatchReply(BatchReply reply);               // every call from now on
    void queueBatchReplies(std::vector<BatchReply> replies);  // the next calls, then the default
    void releaseStalled();
    std::size_t stalledCount() const;
    bool waitForStalled(std::size_t count, std::chrono::milliseconds limit) const;

    std::vector<ReceivedBatch> batches() const;
    std::size_t batchCount() const;
    std::vector<eventwire::EventLog> events() const;  // of every batch, in arrival order
    std::map<std::string, std::size_t> countsByUid() const;
    std::size_t duplicateCount() const;  // arrivals beyond the first of each id
    bool waitForBatches(std::size_t count, std::chrono::milliseconds limit) const;
    bool waitForEvents(std::size_t count, std::chrono::milliseconds limit) const;
    bool waitForDistinctUids(std::size_t count, std::chrono::milliseconds limit) const;

    // ---- Channel ----
    // Steps every new stream runs after its hello; a later call replaces them.
    void setStreamScript(std::vector<StreamStep> steps);
    // Reads a JSON-Lines script: {"ping":<ms>}, {"directive":{...proto JSON...}},
    // {"flood":{"directive":{...},"count":<n>,"pad_to":<bytes>}}, {"stop_reading":true},
    // {"wait_acks":<n>}, {"end":{"code":<n>,"message":"..."}}. Throws on a bad line.
    static std::vector<StreamStep> loadStreamScript(const std::string& path);

    // From now on every directive sent (scripted or by sendDirective) that carries no signature
    // is signed with this Ed25519 key over the agent's canonical encoding, names `keyId` when it
    // names no key, and the agent of its stream's hello when it names no agent.
    void setDirectiveSigner(std::string keyId, std::string privateKeyPem);

    // On the newest open stream; false when none is open.
    bool sendPing(std::int64_t sentAtMs);
    bool sendDirective(const eventwire::EventResponse& directive);
    bool endStream(grpc::Status status);

    std::vector<ReceivedHello> hellos() const;
    std::vector<eventwire::Ack> acks() const;
    std::vector<eventwire::Pong> pongs() const;
    std::size_t openStreams() const;
    std::size_t streamsEnded() const;
    std::size_t directivesSent() const;  // handed to the transport, on every stream
    bool waitForHellos(std::size_t count, std::chrono::milliseconds limit) const;
    bool waitForAcks(std::size_t count, std::chrono::milliseconds limit) const;
    bool waitForPongs(std::size_t count, std::chrono::milliseconds limit) const;
    bool waitForStreamsEnded(std::size_t count, std::chrono::milliseconds limit) const;

    class Service;
    class ChannelReactor;

private:
    void start();
    grpc::Status answerBatch(grpc::ServerContext& context, const eventwire::EventBatch& batch,
                             eventwire::EventAck& ack);
    ChannelReactor* openStream(std::string peer);
    void streamDone(std::uint64_t id);
    void recordAgentMessage(std::uint64_t streamId, const std::string& peer, const eventwire::AgentMessage& message);
    void runScript(std::uint64_t streamId, std::vector<StreamStep> steps);
    bool sendScriptedDirective(std::uint64_t streamId, const eventwire::EventResponse& directive);
    bool flood(std::uint64_t streamId, const StreamStep& step);
    eventwire::EventResponse signedCopy(const eventwire::EventResponse& directive, std::uint64_t streamId) const;
    // On the stream with this id, or the newest when 0; false when it is not open.
    bool onStream(std::uint64_t streamId, const std::function<void(ChannelReactor&)>& action);
    template <typename Predicate>
    bool waitFor(std::chrono::milliseconds limit, Predicate predicate) const;

    friend class Service;
    friend class ChannelReactor;

    EventBackendOptions options_;
    std::string scratchDir_;
    std::string rootCaPath_;
    std::string rootCaPem_;
    int port_ = 0;
    std::unique_ptr<Service> service_;
    std::unique_ptr<grpc::Server> server_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    BatchReply defaultReply_;
    std::vector<BatchReply> queuedReplies_;
    std::size_t stalled_ = 0;
    unsigned long releaseGeneration_ = 0;
    std::vector<ReceivedBatch> batches_;
    std::map<std::string, std::size_t> uidCounts_;
    std::size_t eventCount_ = 0;

    std::vector<StreamStep> script_;
    std::string signerKeyId_;
    std::string signerKeyPem_;
    struct StreamEntry {
        ChannelReactor* reactor = nullptr;
        std::size_t acks = 0;
        std::string agentUid;  // of its hello
    };
    std::map<std::uint64_t, StreamEntry> streams_;  // open ones, by id (oldest first)
    std::uint64_t nextStreamId_ = 0;
    std::vector<std::thread> scriptRunners_;
    std::vector<ReceivedHello> hellos_;
    std::vector<eventwire::Ack> acks_;
    std::vector<eventwire::Pong> pongs_;
    std::size_t streamsEnded_ = 0;
    std::size_t directivesSent_ = 0;
};

}  // namespace zeph::testing
