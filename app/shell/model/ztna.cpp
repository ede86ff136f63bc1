/*
 * Maps the tunnel service's status words to the shell's secure-access state and measures the
 * tunnel's traffic. ZtnaTracker receives status words and counters, stamps the moments the tunnel
 * comes up or goes down, and feeds the counters to its ZtnaTrafficMeter. On request,
 * ZtnaTracker::state passes all of that to ZtnaState::fromServiceStatus, which builds a fresh
 * record from a table of known words. Listeners are told only that something changed and must ask
 * for the state themselves. The remaining functions turn phases, steps and byte counts into text.
 */
#include "app/shell/model/ztna.h"

#include <QTimeZone>

#include <cmath>

#include "app/config/itsm_config.h"
#include "app/process/tick_source.h"

QString enumText(ZtnaPhase phase) {
    switch (phase) {
        case ZtnaPhase::off: return QStringLiteral("ZtnaPhase.off");
        case ZtnaPhase::disconnected: return QStringLiteral("ZtnaPhase.disconnected");
        case ZtnaPhase::connecting: return QStringLiteral("ZtnaPhase.connecting");
        case ZtnaPhase::connected: return QStringLiteral("ZtnaPhase.connected");
        case ZtnaPhase::disconnecting: return QStringLiteral("ZtnaPhase.disconnecting");
        case ZtnaPhase::waitingForNetwork: return QStringLiteral("ZtnaPhase.waitingForNetwork");
        case ZtnaPhase::failed: return QStringLiteral("ZtnaPhase.failed");
    }
    // Reached only by a value outside the enumeration, which gives an empty text. With no default
    // case, a compiler can warn when a new phase is not handled.
    return {};
}

QString enumText(ZtnaStep step) {
    switch (step) {
        case ZtnaStep::checkDevice: return QStringLiteral("ZtnaStep.checkDevice");
        case ZtnaStep::signIn: return QStringLiteral("ZtnaStep.signIn");
        case ZtnaStep::openTunnel: return QStringLiteral("ZtnaStep.openTunnel");
    }
    return {};
}

QString enumText(ZtnaAction action) {
    switch (action) {
        case ZtnaAction::connect: return QStringLiteral("ZtnaAction.connect");
        case ZtnaAction::retry: return QStringLiteral("ZtnaAction.retry");
    }
    return {};
}

QString phaseWord(ZtnaPhase phase) {
    switch (phase) {
        case ZtnaPhase::off: return QStringLiteral("Off");
        case ZtnaPhase::disconnected: return QStringLiteral("Not connected");
        case ZtnaPhase::connecting: return QStringLiteral("Connecting…");
        case ZtnaPhase::connected: return QStringLiteral("Connected");
        case ZtnaPhase::disconnecting: return QStringLiteral("Disconnecting…");
        case ZtnaPhase::waitingForNetwork: return QStringLiteral("Waiting for network");
        case ZtnaPhase::failed: return QStringLiteral("Couldn't connect");
    }
    return {};
}

// --- from the tunnel service's status --------------------------------------------------------

namespace {

// One known status word and what it means. `step` is set only in connecting rows and `reason` only
// in failed rows; a null reason means there is none.
struct StatusRow {
    const char16_t* status;
    ZtnaPhase phase;
    std::optional<ZtnaStep> step;
    const char16_t* reason;
};

// The words are distinct and matched whole, case included, so the order of rows does not matter. A
// word that is not listed, such as "Disconnected", leaves the state disconnected.
const StatusRow kStatusRows[] = {
    {u"Connected", ZtnaPhase::connected, std::nullopt, nullptr},
    {u"Preparing to connect", ZtnaPhase::connecting, ZtnaStep::checkDevice, nullptr},
    {u"Authenticating", ZtnaPhase::connecting, ZtnaStep::signIn, nullptr},
    {u"Waiting for the User Interaction", ZtnaPhase::connecting, ZtnaStep::signIn, nullptr},
    {u"Connecting", ZtnaPhase::connecting, ZtnaStep::openTunnel, nullptr},
    {u"Reconnecting", ZtnaPhase::connecting, ZtnaStep::openTunnel, nullptr},
    {u"Disconnecting", ZtnaPhase::disconnecting, std::nullopt, nullptr},
    {u"Exiting", ZtnaPhase::disconnecting, std::nullopt, nullptr},
    {u"Internet is down", ZtnaPhase::waitingForNetwork, std::nullopt, nullptr},
    {u"No Connection", ZtnaPhase::failed, std::nullopt, u"Connection failed."},
    {u"Connection Denied", ZtnaPhase::failed, std::nullopt, u"Access denied for this device. Contact IT."},
    {u"Failed to connect", ZtnaPhase::failed, std::nullopt, u"Unable to fetch tunnel configuration."},
    {u"Initialization failed", ZtnaPhase::failed, std::nullopt, u"Secure access couldn't start."},
};

}  // namespace

ZtnaState ZtnaState::fromServiceStatus(const QString& status, const std::optional<QDateTime>& connectedAt, bool featureOn,
                                       const std::optional<QDateTime>& disconnectedAt, const std::optional<QString>& user,
                                       const ZtnaTraffic& traffic, const std::optional<QString>& address, bool userStopped) {
    ZtnaState state;
    state.lastConnected = disconnectedAt;
    state.user = user;
    // The last connection time and the user are set before this return, so they are kept even
    // while the phase is off.
    if (!featureOn) return state;  // off

    state.phase = ZtnaPhase::disconnected;
    const QString trimmed = status.trimmed();
    for (const StatusRow& row : kStatusRows) {
        if (trimmed != QStringView(row.status)) continue;
        state.phase = row.phase;
        state.step = row.step;
        if (row.reason != nullptr) state.reason = QString::fromUtf16(row.reason);
        break;
    }
    // After a deliberate stop, "No Connection" would otherwise show as a failure with its reason.
    // This must follow the table lookup, since it overrides the phase found there.
    if (userStopped && (state.phase == ZtnaPhase::failed || state.phase == ZtnaPhase::waitingForNetwork)) {
        state.phase = ZtnaPhase::disconnected;
        state.step.reset();
        state.reason.reset();
    }
    // Tested on the final phase, so a leftover address or traffic passed in with any other status
    // is dropped.
    if (state.phase == ZtnaPhase::connected) {
        state.traffic = traffic;
        state.connectedSince = connectedAt;
        state.address = address;
    }
    return state;
}

QString ZtnaState::tileLine() const {
    switch (phase) {
        case ZtnaPhase::off: return QStringLiteral("Off");
        case ZtnaPhase::disconnected: return QStringLiteral("Disconnected");
        case ZtnaPhase::connecting: return QStringLiteral("Connecting…");
        case ZtnaPhase::connected: return QStringLiteral("Connected");
        case ZtnaPhase::disconnecting: return QStringLiteral("Disconnecting…");
        case ZtnaPhase::waitingForNetwork: return QStringLiteral("No network");
        case ZtnaPhase::failed: return QStringLiteral("Connection failed");
    }
    return {};
}

// Compares steps by their declared order, so the enumerators of ZtnaStep must stay in the order a
// connection goes through them. While signIn is current, checkDevice is done, signIn active and
// openTunnel pending. Outside connecting and connected, every step is pending, after a failure
// too.
ZtnaStepState ZtnaState::stepState(ZtnaStep asked) const {
    if (phase == ZtnaPhase::connected) return ZtnaStepState::done;
    if (phase != ZtnaPhase::connecting || !step) return ZtnaStepState::pending;
    if (asked < *step) return ZtnaStepState::done;
    return asked == *step ? ZtnaStepState::active : ZtnaStepState::pending;
}

// --- Secure-access status tracking ------------------------------------------------------------

namespace {

// The number as shown at a unit index: whole at index 0 or from 9.95 up, else one decimal.
double shown(double value, int index) {
    // At 9.95 one decimal would already round to 10.0, so whole numbers start there: 9.94 shows as
    // 9.9 and 9.95 as 10.
    if (index == 0 || value >= 9.95) return std::round(value);
    return std::round(value * 10.0) / 10.0;
}

// Reads the tick source's time as milliseconds since 1970 in UTC, dropping any finer part.
QDateTime utcNow() {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(tickSource().now().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(since.count(), Qt::UTC);
}

// A number too large for long long also fails to parse and counts as 0. Negative numbers pass
// through and are raised to 0 by the meter.
long long counter(const QMap<QString, QString>& stats, const char* key) {
    bool ok = false;
    const long long value = stats.value(QLatin1String(key)).trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

}  // namespace

QString ByteFormat::bytes(double count) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    // The comparison is false for NaN as well, so NaN and negative counts both give "0 B".
    double value = count > 0 ? count : 0;
    int index = 0;
    // Tests the rounded number, not the raw one, so that "1024 KB" never appears: 1048575 bytes
    // are 1023.999 KB, which would show as 1024, so the loop moves on and gives "1 MB". It stops
    // at TB, where larger numbers simply grow.
    while (index < 4 && shown(value, index) >= 1024) {
        value /= 1024;
        ++index;
    }
    const double written = shown(value, index);
    // A whole result is written without a decimal: 1024 bytes give "1 KB", 1536 give "1.5 KB".
    QString number = written == std::round(written) ? QString::number(static_cast<qint64>(written)) : QString::number(written, 'f', 1);
    return number + u' ' + QLatin1String(kUnits[index]);
}

QString ByteFormat::rate(double bytesPerSecond) { return bytes(bytesPerSecond) + QStringLiteral("/s"); }

ZtnaTraffic ZtnaTrafficMeter::add(const QDateTime& now, long long download, long long upload) {
    const std::uint64_t down = download > 0 ? static_cast<std::uint64_t>(download) : 0;
    const std::uint64_t up = upload > 0 ? static_cast<std::uint64_t>(upload) : 0;
    ZtnaTraffic next{down, up, std::nullopt, std::nullopt};
    // A counter below its base means counting began again. A rate from it would wrap around in
    // unsigned arithmetic, so this sample gets no rates and becomes the new base.
    const bool restarted = at_ && (down < download_ || up < upload_);
    if (at_ && !restarted) {
        const qint64 dt = at_->msecsTo(now);
        const qint64 minimum = ItsmConfig::shellZtnaMinInterval().count();
        // The new totals are reported with the old rates, but at_, download_ and upload_ stay put.
        // Quick samples therefore add up to one longer interval until the minimum is reached.
        if (dt >= 0 && dt < minimum) {
            next.downloadRate = traffic_.downloadRate;
            next.uploadRate = traffic_.uploadRate;
            traffic_ = next;
            return next;
        }
        // If 4000 more bytes arrived over 2000 ms, the rate is 2000 bytes per second. When the
        // clock has stepped back, dt is negative: the rates stay unknown and the base moves to the
        // new time.
        if (dt >= 0) {
            const double seconds = static_cast<double>(dt) / 1000.0;
            next.downloadRate = static_cast<double>(down - download_) / seconds;
            next.uploadRate = static_cast<double>(up - upload_) / seconds;
        }
    }
    at_ = now;
    download_ = down;
    upload_ = up;
    traffic_ = next;
    return next;
}

// Clearing at_ makes the next sample a first one, which sets the base and has no rates.
void ZtnaTrafficMeter::reset() {
    at_.reset();
    download_ = upload_ = 0;
    traffic_ = ZtnaTraffic::zero();
}

void ZtnaTracker::onStatus(const QString& word) {
    const QString status = word.trimmed();
    // Repeats are silent. As lastStatus_ starts as "Disconnected", a first report of that word
    // notifies nobody.
    if (status == lastStatus_) return;
    const QDateTime now = utcNow();
    const bool wasConnected = lastStatus_ == u"Connected";
    const bool isConnected = status == u"Connected";
    if (isConnected && !wasConnected) {
        connectedAt_ = now;
        meter_.reset();
    } else if (wasConnected && !isConnected) {
        disconnectedAt_ = now;
        connectedAt_.reset();
        meter_.reset();
    }
    // Stored before notifying, so a listener that calls state() already sees the new status and
    // times.
    lastStatus_ = status;
    notify();
}

void ZtnaTracker::onStats(const QMap<QString, QString>& stats) {
    // Has to be a copy: traffic() returns a reference to the record that add() overwrites, and
    // through a reference the comparison below would never find a change.
    const ZtnaTraffic before = meter_.traffic();
    const ZtnaTraffic after = meter_.add(utcNow(), counter(stats, "download"), counter(stats, "upload"));
    if (after != before) notify();
}

ZtnaState ZtnaTracker::state(const std::optional<QString>& featureWord, const std::optional<QString>& userName,
                             const std::optional<QString>& tunnelAddress, bool userStopped) const {
    // Blank texts become none, so the state does not carry an empty user or address.
    const auto nonEmpty = [](const std::optional<QString>& text) -> std::optional<QString> {
        if (!text || text->trimmed().isEmpty()) return std::nullopt;
        return text->trimmed();
    };
    const bool featureOn = featureWord && featureWord->trimmed() == u"1";
    return ZtnaState::fromServiceStatus(lastStatus_, connectedAt_, featureOn, disconnectedAt_, nonEmpty(userName),
                                        meter_.traffic(), nonEmpty(tunnelAddress), userStopped);
}

void ZtnaTracker::notify() {
    // Adding to the vector during the loop could move its storage and break the iteration. A
    // listener added this way is first called on the next change.
    const auto listeners = listeners_;  // a listener may add another
    for (const auto& listener : listeners) listener();
}
