#include "app/shell/model/ztna.h"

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

QString enumText(ShellChipTone tone) {
    switch (tone) {
        case ShellChipTone::accent: return QStringLiteral("ShellChipTone.accent");
        case ShellChipTone::neutral: return QStringLiteral("ShellChipTone.neutral");
        case ShellChipTone::success: return QStringLiteral("ShellChipTone.success");
        case ShellChipTone::critical: return QStringLiteral("ShellChipTone.critical");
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

struct StatusRow {
    const char16_t* status;
    ZtnaPhase phase;
    std::optional<ZtnaStep> step;
    const char16_t* reason;
};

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
    if (userStopped && (state.phase == ZtnaPhase::failed || state.phase == ZtnaPhase::waitingForNetwork)) {
        state.phase = ZtnaPhase::disconnected;
        state.step.reset();
        state.reason.reset();
    }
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

ZtnaStepState ZtnaState::stepState(ZtnaStep asked) const {
    if (phase == ZtnaPhase::connected) return ZtnaStepState::done;
    if (phase != ZtnaPhase::connecting || !step) return ZtnaStepState::pending;
    if (asked < *step) return ZtnaStepState::done;
    return asked == *step ? ZtnaStepState::active : ZtnaStepState::pending;
}
