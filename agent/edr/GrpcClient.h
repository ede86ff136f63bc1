#pragma once
// The daemon's client of the backend's event service: telemetry batches with the unary
// `SendBatch`, and the bidirectional `Channel` stream on which the backend sends directives and
// the agent answers pings and acknowledges directives. Always TLS; a client certificate once the
// device holds one. One process-wide instance; every operation is safe from any thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "proto/EdrChannel.h"

namespace varn::edr::events::v1 {
class EventBatch;
}  // namespace varn::edr::events::v1

struct GrpcTlsConfig {
    bool enable = false;
    std::string caPath;              // PEM roots; empty: the TLS library's default roots
    std::string clientCertPath;      // PEM chain for mutual TLS
    std::string clientKeyPath;       // PEM private key for mutual TLS
    std::string targetNameOverride;  // name to verify instead of the target's host
};

// Reads one PEM file whole; the error names the path when it cannot be opened, read, or is empty.
bool readPemFile(const std::string& path, std::string& out, std::string& err);

class GrpcClient {
public:
    struct ChannelHooks {
        std::function<Edr::Hello()> makeHello{};
        // Each directive with the size of its encoding; the stream is not read while it runs, so
        // a hook that waits holds the backend back through the stream's flow control.
        std::function<void(Edr::EventResponse, std::size_t wireBytes)> onResponse{};
        // Asked once the stream is registered for closeChannel; false cancels it at once, so a
        // stream opened just as its owner stopped does not outlive the stop. Absent: always wanted.
        std::function<bool()> stillWanted{};
    };

    // How long one `SendBatch` may take before it fails with DEADLINE_EXCEEDED.
    static constexpr std::chrono::milliseconds kDefaultUnaryDeadline{30'000};
    // How long one write on the control stream may wait for the peer to take it: past it the
    // stream is cancelled (a peer that stopped reading would otherwise hold the writer for good).
    static constexpr std::chrono::milliseconds kDefaultWriteDeadline{5'000};

    // Pings on an idle connection find a backend that went away without closing it (a half-open
    // connection would otherwise silence the control stream for good). Every 6 min, over servers'
    // default 5-min minimum, and given up on after 20 s.
    struct Keepalive {
        std::chrono::milliseconds interval{6 * 60 * 1000};
        std::chrono::milliseconds timeout{20'000};
    };

    static GrpcClient& getInstance();

    // Tests make their own; the daemon uses getInstance().
    GrpcClient();
    ~GrpcClient();
    GrpcClient(const GrpcClient&) = delete;
    GrpcClient& operator=(const GrpcClient&) = delete;

    bool init(const std::string& target, const GrpcTlsConfig& tls, std::string& err);
    bool init(const std::string& target, std::string& err);
    void disconnect();
    // Waits up to 5 s for the channel to become ready.
    bool connect();

    bool sendBatch(const std::vector<Edr::Event>& events, std::string& err);
    // The same for a batch already encoded (the spool encodes once to size its batches).
    bool sendEncodedBatch(const varn::edr::events::v1::EventBatch& batch, std::string& err);

    // Runs one control stream to its end on the calling thread; true only when the server ended
    // it with status OK.
    bool streamChannel(const ChannelHooks& hooks, std::string& err);
    // Waits at most the write deadline; the stream is cancelled when the peer did not take it.
    bool sendAck(const Edr::Ack& ack, std::string& err);
    // Cancels the open stream; never waits on a write or on the peer.
    void closeChannel();
    // Cancels every call in flight and refuses new ones until the next `init`: what a stop does
    // once its time is up, so no thread stays held by the peer.
    void abortCalls();

    void setUnaryDeadline(std::chrono::milliseconds deadline) { unaryDeadline_ = deadline; }
    void setWriteDeadline(std::chrono::milliseconds deadline) { writeDeadline_ = deadline; }
    // Takes effect at the next `init`.
    void setKeepalive(Keepalive keepalive) { keepalive_ = keepalive; }

private:
    struct Impl;
    Impl* impl;
    std::atomic<std::chrono::milliseconds> unaryDeadline_{kDefaultUnaryDeadline};
    std::atomic<std::chrono::milliseconds> writeDeadline_{kDefaultWriteDeadline};
    Keepalive keepalive_;
};
