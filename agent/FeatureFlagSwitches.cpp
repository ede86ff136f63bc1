/*
 * Turns the wanted state of four features into effects, but only when it differs from the state
 * remembered. DLP and EDR start as off, so a first call with the flag off does nothing; ITSM and
 * ZTNA start from the caller's state, and while that is unknown even an "off" is sent. Each
 * operation holds its feature's mutex from the comparison to the last effect, so two callers
 * cannot mix a start with a stop.
 */
#include "FeatureFlagSwitches.h"

#include "log.h"
#include "notification/NotificationService.h"

namespace {

std::string renderNotice(const notification::NotificationService& notices, notification::NotificationType type) {
    return notices.getMessage(type, nullptr, "").toSingleLine();
}

}  // namespace

// Only references are kept, also inside the two AppFlagState values, so everything passed in must
// outlive this object.
FeatureFlagSwitches::FeatureFlagSwitches(FeatureFlagEffects& effects, const notification::NotificationService& notices,
                                         std::atomic<bool>& endpointDlpActive, AppFlagState itsm, AppFlagState ztna)
    : effects_(effects), notices_(notices), endpointDlpActive_(endpointDlpActive), itsm_(itsm), ztna_(ztna) {}

void FeatureFlagSwitches::sendPolicyUpdatedNotice() {
    effects_.notify(renderNotice(notices_, notification::NotificationType::PolicyUpdated));
}

void FeatureFlagSwitches::applyEndpointDlpFlag(bool enabled, bool /*atStartup*/) {
    std::lock_guard lock(dlpMutex_);
    if (enabled == dlpCurrent_) return;
    if (!enabled) {
        // Cleared before the stop, so new readers of the flag no longer see DLP as active during
        // the teardown. On the way up the flag is set only after initialisation has succeeded.
        endpointDlpActive_.store(false, std::memory_order_release);
        effects_.stopFileDLP();
        sendPolicyUpdatedNotice();
        dlpCurrent_ = false;
        return;
    }
    if (!effects_.initializeFileDLP()) {
        // Remembered as off, so the next call with the flag on tries again.
        LOG_ERROR(LOGGER, "Failed to enable Endpoint DLP after feature-flag flip");
        effects_.notifyToSentry("[DLP] Failed to enable Endpoint DLP after feature-flag flip");
        return;
    }
    endpointDlpActive_.store(true, std::memory_order_release);
    effects_.notify(renderNotice(notices_, notification::NotificationType::InitialScanStarted));
    dlpCurrent_ = true;
}

void FeatureFlagSwitches::applyEdrFlag(bool enabled, bool atStartup) {
    std::lock_guard lock(edrMutex_);
    if (enabled == edrCurrent_) return;
    if (!enabled) {
        effects_.stopEdr();
        edrCurrent_ = false;
        if (!atStartup) sendPolicyUpdatedNotice();
        return;
    }
    if (!effects_.startEdr(atStartup)) {
        LOG_ERROR(LOGGER, "Failed to enable EDR after feature-flag flip");
        effects_.notifyToSentry("[EDR] Failed to enable EDR after feature-flag flip");
        return;
    }
    // Set only after a successful start, so after a failure a later call with the flag on is not
    // taken for a repeat.
    edrCurrent_ = true;
    if (!atStartup) sendPolicyUpdatedNotice();
}

void FeatureFlagSwitches::applyItsmFlag(bool enabled) {
    std::lock_guard lock(itsm_.mutex);
    if (itsm_.known && itsm_.value == enabled) return;
    itsm_.known = true;
    itsm_.value = enabled;
    LOG_INFO(LOGGER, "ITSM feature flag -> {}", enabled ? "on" : "off");
    effects_.notifyToITSMStatus(enabled);
}

void FeatureFlagSwitches::applyZtnaFlag(const FeatureFlags& flags) {
    // Without a loaded file, ztna is just its default false, which must not reach the app as a
    // switch-off.
    if (!flags.loaded) return;
    std::lock_guard lock(ztna_.mutex);
    if (ztna_.known && ztna_.value == flags.ztna) return;
    ztna_.known = true;
    ztna_.value = flags.ztna;
    LOG_INFO(LOGGER, "ZTNA feature flag -> {}", flags.ztna ? "on" : "off");
    effects_.notifyToZTNAStatus(flags.ztna);
}
