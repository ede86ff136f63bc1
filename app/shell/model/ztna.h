#pragma once
// The shell's records of secure access: its phase, the step of a connection in progress and the
// tunnel's traffic. Built from the tunnel service's status by the secure-access tracker.

#include <QDateTime>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/shell/model/value_hash.h"

enum class ZtnaPhase { off, disconnected, connecting, connected, disconnecting, waitingForNetwork, failed };
enum class ZtnaStep { checkDevice, signIn, openTunnel };
enum class ZtnaAction { connect, retry };

QString enumText(ZtnaPhase phase);      // "ZtnaPhase.<value>"
QString enumText(ZtnaStep step);        // "ZtnaStep.<value>"
QString enumText(ZtnaAction action);    // "ZtnaAction.<value>"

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
    std::optional<ZtnaStep> step{};           // only while connecting
    ZtnaTraffic traffic{};                    // zero unless connected
    std::optional<QDateTime> connectedSince{};  // only while connected
    std::optional<QDateTime> lastConnected{};   // when the tunnel last went down after being connected
    std::optional<QString> address{};         // the device's address inside the tunnel, only while connected
    std::optional<QString> user{};
    std::optional<QString> reason{};          // why it failed
    std::optional<QString> gateway{};         // the gateway's name; no source names one yet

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
                                 r.reason, r.gateway);
    }
};

// --- Secure-access status tracking: the tracker the shell feeds, its traffic meter and the byte
// texts --------------------------------------------------------------------------------------

// Byte counts and rates for people: "1023 B", "1 KB", "1.5 KB", "10 KB", at most TB.
namespace ByteFormat {
QString bytes(double count);
QString rate(double bytesPerSecond);  // bytes(...) + "/s"
}  // namespace ByteFormat

// Turns successive counters into per-second rates. Samples closer together than the shell's
// minimum interval keep the previous rates and do not become the new base, so a burst of
// updates cannot make rates from tiny intervals.
class ZtnaTrafficMeter {
public:
    ZtnaTraffic add(const QDateTime& now, long long download, long long upload);
    void reset();
    const ZtnaTraffic& traffic() const { return traffic_; }

private:
    std::optional<QDateTime> at_;
    std::uint64_t download_ = 0;
    std::uint64_t upload_ = 0;
    ZtnaTraffic traffic_;
};

// The last status word of the tunnel, when it came up or went down, and its traffic; tells its
// listeners when any of it changes. Times are UTC, from the app's tick source.
class ZtnaTracker {
public:
    using Listener = std::function<void()>;

    void onStatus(const QString& word);
    // {"download", "upload"} as decimal texts; absent or not a number counts as 0.
    void onStats(const QMap<QString, QString>& stats);
    // The shell's secure-access state; `featureWord` is none when the policy does not offer it.
    ZtnaState state(const std::optional<QString>& featureWord, const std::optional<QString>& userName,
                    const std::optional<QString>& tunnelAddress, bool userStopped) const;
    void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }

    const QString& lastStatus() const { return lastStatus_; }
    const std::optional<QDateTime>& connectedAt() const { return connectedAt_; }
    const std::optional<QDateTime>& disconnectedAt() const { return disconnectedAt_; }
    const ZtnaTrafficMeter& meter() const { return meter_; }

private:
    void notify();

    QString lastStatus_ = QStringLiteral("Disconnected");
    std::optional<QDateTime> connectedAt_;
    std::optional<QDateTime> disconnectedAt_;
    ZtnaTrafficMeter meter_;
    std::vector<Listener> listeners_;
};
