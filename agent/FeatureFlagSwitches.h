#pragma once
// The four flag operations over injected effects, so tests watch what a flip sets in motion. The
// daemon's process-wide instance (FeatureFlags.cpp) uses the subsystems, the notifier and the
// ITSM/ZTNA states that the app resend operations read.

#include <atomic>
#include <mutex>
#include <string>

#include "FeatureFlags.h"

namespace notification {
class NotificationService;
}

// What turning a feature on or off sets in motion.
class FeatureFlagEffects {
public:
    virtual ~FeatureFlagEffects() = default;
    virtual bool initializeFileDLP() = 0;
    virtual void stopFileDLP() = 0;
    virtual bool startEdr(bool atStartup) = 0;
    virtual void stopEdr() = 0;
    virtual void notify(const std::string& text) = 0;  // a notice for the user
    virtual void notifyToSentry(const std::string& text) = 0;
    virtual void notifyToITSMStatus(bool enabled) = 0;
    virtual void notifyToZTNAStatus(bool enabled) = 0;
};

// A flag the app is told about: not known until it is first applied, then only changes count.
struct AppFlagState {
    std::mutex& mutex;
    bool& known;
    bool& value;
};

class FeatureFlagSwitches {
public:
    FeatureFlagSwitches(FeatureFlagEffects& effects, const notification::NotificationService& notices,
                        std::atomic<bool>& endpointDlpActive, AppFlagState itsm, AppFlagState ztna);
    FeatureFlagSwitches(const FeatureFlagSwitches&) = delete;
    FeatureFlagSwitches& operator=(const FeatureFlagSwitches&) = delete;

    void applyEndpointDlpFlag(bool enabled, bool atStartup);
    void applyEdrFlag(bool enabled, bool atStartup);
    void applyItsmFlag(bool enabled);
    void applyZtnaFlag(const FeatureFlags& flags);

private:
    void sendPolicyUpdatedNotice();

    FeatureFlagEffects& effects_;
    const notification::NotificationService& notices_;
    std::atomic<bool>& endpointDlpActive_;
    AppFlagState itsm_;
    AppFlagState ztna_;

    std::mutex dlpMutex_;
    bool dlpCurrent_ = false;
    std::mutex edrMutex_;  // held for the whole EDR start, which may wait about 120 s
    bool edrCurrent_ = false;
};
