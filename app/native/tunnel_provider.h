#pragma once
// The host's WireGuard tunnel client, in its own terms: initialised with the tunnel's name, it
// reports its stages, starts the packet-tunnel extension with a server and a configuration
// text, stops it, and reads the traffic counters. The host installs its client at start-up;
// without one, initialising fails, so secure access reports that it could not start.

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

// The client's stages, in the client's order; a stage the app does not know arrives as a value
// after `exiting`.
enum class TunnelStage : int {
    connected,
    connecting,
    disconnecting,
    disconnected,
    waitingForUserInteraction,
    authenticating,
    reconnecting,
    noConnection,
    preparing,
    denied,
    exiting,
};

// Byte counters as the client reports them (decimal texts; a counter it leaves out is none).
struct TunnelStatistics {
    std::optional<QString> download;
    std::optional<QString> upload;
};

// What the client raises when an operation fails.
class TunnelError : public std::runtime_error {
public:
    explicit TunnelError(const std::string& what) : std::runtime_error(what) {}
};

class TunnelProvider {
public:
    using StageListener = std::function<void(TunnelStage)>;

    virtual ~TunnelProvider() = default;

    // Raises TunnelError when the client cannot be used.
    virtual void initialize(const QString& name) = 0;
    // The one listener of stage changes; each arrives on the main loop, never inside the call
    // that caused it.
    virtual void setStageListener(StageListener listener) = 0;
    // Brings the tunnel up; progress arrives as stages. Raises TunnelError when refused.
    virtual void start(const QString& bundleId, const QString& server, const QString& configuration) = 0;
    // Takes the tunnel down. Raises TunnelError when refused.
    virtual void stop() = 0;
    virtual bool isConnected() const = 0;
    virtual TunnelStatistics statistics() = 0;
};

// The process's client: the host's, or one whose initialising fails when none is installed.
TunnelProvider& tunnelProvider();
// Installs `provider` (not owned; nullptr removes it). The host at start-up, tests.
void setTunnelProvider(TunnelProvider* provider);
