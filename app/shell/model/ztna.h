#pragma once
// The shell's records of secure access: its phase, the step of a connection in progress, the
// tunnel's traffic and the status chips' tones. Built from the tunnel service's status by the
// secure-access tracker.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

#include "app/shell/model/value_hash.h"

enum class ZtnaPhase { off, disconnected, connecting, connected, disconnecting, waitingForNetwork, failed };
enum class ZtnaStep { checkDevice, signIn, openTunnel };
enum class ZtnaAction { connect, retry };
enum class ShellChipTone { accent, neutral, success, critical };

QString enumText(ZtnaPhase phase);      // "ZtnaPhase.<value>"
QString enumText(ZtnaStep step);        // "ZtnaStep.<value>"
QString enumText(ZtnaAction action);    // "ZtnaAction.<value>"
QString enumText(ShellChipTone tone);   // "ShellChipTone.<value>"

// The word shown for a phase: "Off", "Not connected", "Connecting…", "Connected",
// "Disconnecting…", "Waiting for network", "Couldn't connect".
QString phaseWord(ZtnaPhase phase);

// The tunnel's byte counters and current rates (bytes per second, when known).
struct ZtnaTraffic {
    std::uint64_t downloadBytes = 0;
    std::uint64_t uploadBytes = 0;
    std::optional<double> downloadRate;
    std::optional<double> uploadRate;

    static ZtnaTraffic zero() { return {}; }
    bool operator==(const ZtnaTraffic&) const = default;
};

enum class ZtnaStepState { done, active, pending };

struct ZtnaState {
    // --- from the tunnel service's status ----------------------------------------------------
    // The state for the service's status text (trimmed, compared exactly); `off` while the
    // organisation's switch is off; a failure or lost network after the user stopped the tunnel
    // reads as disconnected. Traffic, since and address are kept only while connected.
    static ZtnaState fromServiceStatus(const QString& status, const std::optional<QDateTime>& connectedAt, bool featureOn,
                                       const std::optional<QDateTime>& disconnectedAt, const std::optional<QString>& user,
                                       const ZtnaTraffic& traffic, const std::optional<QString>& address, bool userStopped);
    // The secure-access tile's line for the phase.
    QString tileLine() const;
    // Where `step` stands in the connection in progress.
    ZtnaStepState stepState(ZtnaStep step) const;
    // ------------------------------------------------------------------------------------------

    ZtnaPhase phase = ZtnaPhase::off;
    std::optional<ZtnaStep> step;           // only while connecting
    ZtnaTraffic traffic;                    // zero unless connected
    std::optional<QDateTime> connectedSince;  // only while connected
    std::optional<QDateTime> lastConnected;   // when the tunnel last went down after being connected
    std::optional<QString> address;         // the device's address inside the tunnel, only while connected
    std::optional<QString> user;
    std::optional<QString> reason;          // why it failed

    bool operator==(const ZtnaState&) const = default;
};

// Field-by-field hashes, so that the records can key unordered containers.
template <>
struct std::hash<ZtnaTraffic> {
    std::size_t operator()(const ZtnaTraffic& r) const noexcept {
        return valueHash::fields(r.downloadBytes, r.uploadBytes, r.downloadRate, r.uploadRate);
    }
};
template <>
struct std::hash<ZtnaState> {
    std::size_t operator()(const ZtnaState& r) const noexcept {
        return valueHash::fields(r.phase, r.step, r.traffic, r.connectedSince, r.lastConnected, r.address, r.user,
                                 r.reason);
    }
};
