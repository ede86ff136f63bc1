/*
 * Checks how a service status text, together with the feature and user-stop flags, becomes a
 * phase, a step, a failure reason and the connection details. The first and last tests build their
 * states through fromStatus, which passes the same times, user, address and traffic on each call,
 * so differences between rows come from the status and the flags alone. The middle test sets the
 * phase on a default state by hand and compares two sets of words for it.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/shell/model/ztna.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// Fifteen hours after kDown, so a state that mixed up the two times would fail the comparison.
const QDateTime kSince(QDate(2026, 3, 12), QTime(9, 0), QTimeZone::utc());
const QDateTime kDown(QDate(2026, 3, 11), QTime(18, 0), QTimeZone::utc());
// Every field differs from zero, so passing the traffic through can be told apart from
// ZtnaTraffic::zero().
const ZtnaTraffic kTraffic{1000, 200, 50.0, 4.0};

ZtnaState fromStatus(const QString& status, bool featureOn = true, bool userStopped = false) {
    return ZtnaState::fromServiceStatus(status, kSince, featureOn, kDown, QString("ada"), kTraffic, QString("10.8.0.2"),
                                        userStopped);
}

TEST(ZtnaState, PhaseStepAndReasonFromTheServiceStatus) {
    struct Row {
        const char* status;
        bool featureOn;
        bool userStopped;
        ZtnaPhase phase;
        std::optional<ZtnaStep> step;
        std::optional<QString> reason;
    };
    // A switched-off feature wins even over "Connected". Outer spaces are ignored but case counts,
    // so "connected" falls back to disconnected, as the empty text does. A stop by the user turns
    // "Internet is down" and "Failed to connect" into plain disconnected, yet leaves "Connecting"
    // as it is.
    const Row rows[] = {
        {"Connected", false, false, ZtnaPhase::off, {}, {}},
        {"Connected", true, false, ZtnaPhase::connected, {}, {}},
        {" Connected ", true, false, ZtnaPhase::connected, {}, {}},
        {"connected", true, false, ZtnaPhase::disconnected, {}, {}},
        {"Preparing to connect", true, false, ZtnaPhase::connecting, ZtnaStep::checkDevice, {}},
        {"Authenticating", true, false, ZtnaPhase::connecting, ZtnaStep::signIn, {}},
        {"Waiting for the User Interaction", true, false, ZtnaPhase::connecting, ZtnaStep::signIn, {}},
        {"Connecting", true, false, ZtnaPhase::connecting, ZtnaStep::openTunnel, {}},
        {"Reconnecting", true, false, ZtnaPhase::connecting, ZtnaStep::openTunnel, {}},
        {"Disconnecting", true, false, ZtnaPhase::disconnecting, {}, {}},
        {"Exiting", true, false, ZtnaPhase::disconnecting, {}, {}},
        {"Internet is down", true, false, ZtnaPhase::waitingForNetwork, {}, {}},
        {"Internet is down", true, true, ZtnaPhase::disconnected, {}, {}},
        {"No Connection", true, false, ZtnaPhase::failed, {}, QString("Connection failed.")},
        {"Connection Denied", true, false, ZtnaPhase::failed, {}, QString("Access denied for this device. Contact IT.")},
        {"Failed to connect", true, false, ZtnaPhase::failed, {}, QString("Unable to fetch tunnel configuration.")},
        {"Failed to connect", true, true, ZtnaPhase::disconnected, {}, {}},
        {"Initialization failed", true, false, ZtnaPhase::failed, {}, QString("Secure access couldn't start.")},
        {"Connecting", true, true, ZtnaPhase::connecting, ZtnaStep::openTunnel, {}},
        {"Disconnected", true, false, ZtnaPhase::disconnected, {}, {}},
        {"", true, false, ZtnaPhase::disconnected, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.status) + (row.featureOn ? "" : " (off)") + (row.userStopped ? " (stopped)" : ""));
        const ZtnaState state = fromStatus(row.status, row.featureOn, row.userStopped);
        EXPECT_EQ(state.phase, row.phase);
        EXPECT_EQ(state.step, row.step);
        EXPECT_EQ(state.reason, row.reason);
        // Traffic, start time and address are expected in the connected phase alone, although
        // fromStatus hands them over for each row.
        const bool connected = row.phase == ZtnaPhase::connected;
        EXPECT_EQ(state.traffic, connected ? kTraffic : ZtnaTraffic::zero());
        EXPECT_EQ(state.connectedSince, connected ? std::optional(kSince) : std::nullopt);
        EXPECT_EQ(state.address, connected ? std::optional<QString>("10.8.0.2") : std::nullopt);
        // The last connection time and the user stay in the state whatever the phase, even when
        // the feature is off.
        EXPECT_EQ(state.lastConnected, kDown);
        EXPECT_EQ(state.user, QString("ada"));
    }
}

TEST(ZtnaState, WordsForEachPhase) {
    struct Row {
        ZtnaPhase phase;
        const char* word;
        const char* tile;
    };
    // The two texts differ for disconnected, waitingForNetwork and failed, so one can't stand in
    // for the other.
    const Row rows[] = {
        {ZtnaPhase::off, "Off", "Off"},
        {ZtnaPhase::disconnected, "Not connected", "Disconnected"},
        {ZtnaPhase::connecting, "Connecting…", "Connecting…"},
        {ZtnaPhase::connected, "Connected", "Connected"},
        {ZtnaPhase::disconnecting, "Disconnecting…", "Disconnecting…"},
        {ZtnaPhase::waitingForNetwork, "Waiting for network", "No network"},
        {ZtnaPhase::failed, "Couldn't connect", "Connection failed"},
    };
    for (const Row& row : rows) {
        ZtnaState state;
        state.phase = row.phase;
        EXPECT_EQ(phaseWord(row.phase), QString(row.word));
        EXPECT_EQ(state.tileLine(), QString(row.tile));
    }
}

TEST(ZtnaState, StepStatesFollowTheStepInProgress) {
    using S = ZtnaStepState;
    struct Row {
        const char* status;
        S checkDevice, signIn, openTunnel;
    };
    // Steps before the one in progress are done and later ones pending: "Authenticating" is at
    // signIn, so checkDevice is done and openTunnel waits. A failed connection shows no progress
    // at all.
    const Row rows[] = {
        {"Preparing to connect", S::active, S::pending, S::pending},
        {"Authenticating", S::done, S::active, S::pending},
        {"Reconnecting", S::done, S::done, S::active},
        {"Connected", S::done, S::done, S::done},
        {"No Connection", S::pending, S::pending, S::pending},
        {"Disconnected", S::pending, S::pending, S::pending},
    };
    for (const Row& row : rows) {
        const ZtnaState state = fromStatus(row.status);
        EXPECT_EQ(state.stepState(ZtnaStep::checkDevice), row.checkDevice) << row.status;
        EXPECT_EQ(state.stepState(ZtnaStep::signIn), row.signIn) << row.status;
        EXPECT_EQ(state.stepState(ZtnaStep::openTunnel), row.openTunnel) << row.status;
    }
    // No row above gives connecting without a step, so this state is made by hand; the first step
    // must then be pending, not active.
    ZtnaState connectingWithoutStep;
    connectingWithoutStep.phase = ZtnaPhase::connecting;
    EXPECT_EQ(connectingWithoutStep.stepState(ZtnaStep::checkDevice), S::pending);
}

}  // namespace
