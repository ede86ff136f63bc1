/*
 * Lets a test run the startup sequence without its real effects and see which steps ran, in what
 * order, and how the caller reacts to a failure. Each override goes through record, which notes
 * the name and answers whether the step should succeed. Steps with a success result pass that
 * answer on, while others return a preset field or a fixed value. A test sets the public fields
 * first and reads calls and sentryNotices afterwards. There is no locking, so the steps must not
 * be called from several threads at once.
 */
#pragma once
// A StartupSteps fake that records every call by name and fails the steps a test names.

#include <set>
#include <string>
#include <vector>

#include "Zeph/StartupSteps.h"

namespace zeph::testing {

class RecordingStartupSteps : public StartupSteps {
public:
    std::vector<std::string> calls;
    // Holds bare names without arguments, such as "applyEdrFlag". It has an effect only on steps
    // that use record's answer; naming a void step like startHealTimer changes nothing.
    std::set<std::string> failing;        // steps that report failure
    // 0 is root; a test sets another value to act as an ordinary user.
    uid_t euid = 0;
    InstanceLock instanceLockFailure = InstanceLock::HeldByAnother;  // when "lockSingleInstance" fails
    std::string notificationsDir = "/opt/zeph/notifications";
    // Filled by position, so reordering the fields of FeatureFlags changes which one is false
    // here.
    FeatureFlags flags{true, true, false, true, true};
    std::vector<std::string> sentryNotices;

    void initializeBackendSentry() override { record("initializeBackendSentry"); }
    bool initializeLoggingSystems() override { return record("initializeLoggingSystems"); }
    void installNotificationDiagnosticsSink() override { record("installNotificationDiagnosticsSink"); }
    std::string locateBundledNotificationsDir() override {
        record("locateBundledNotificationsDir");
        return notificationsDir;
    }
    // Normally reports success with a count of 2; when failing, it reports "no templates" with a
    // count of 0. The directory passed in is not recorded.
    TemplateLoadOutcome loadNotificationTemplates(const std::string&) override {
        const bool ok = record("loadNotificationTemplates");
        return {ok, ok ? "ok" : "no templates", ok ? 2u : 0u};
    }
    // The call list gets only the step's name; the text goes to sentryNotices in the same order.
    void notifyToSentry(const std::string& text) override {
        record("notifyToSentry");
        sentryNotices.push_back(text);
    }
    void pointTrustedClockAtManifest() override { record("pointTrustedClockAtManifest"); }
    uid_t effectiveUserId() override {
        record("effectiveUserId");
        return euid;
    }
    // On success the error text is left untouched. On failure the result comes from
    // instanceLockFailure, so a test can choose which kind of failure the caller sees.
    InstanceLock lockSingleInstance(std::string& error) override {
        if (record("lockSingleInstance")) return InstanceLock::Acquired;
        error = "held";
        return instanceLockFailure;
    }
    bool initializeProtectionStateFile() override { return record("initializeProtectionStateFile"); }
    void installStateFileWatcher() override { record("installStateFileWatcher"); }
    std::string protectionStatus() override {
        record("protectionStatus");
        return "ENABLED";
    }
    void startHealTimer() override { record("startHealTimer"); }
    void registerCrashHandlers() override { record("registerCrashHandlers"); }
    void startFrontendMonitoring() override { record("startFrontendMonitoring"); }
    bool initializeDeviceControlModules() override { return record("initializeDeviceControlModules"); }
    bool parseAndApplyPolicies() override { return record("parseAndApplyPolicies"); }
    void startInstalledAppUploader() override { record("startInstalledAppUploader"); }
    void startBackgroundThreads() override { record("startBackgroundThreads"); }
    FeatureFlags readFeatureFlags() override {
        record("readFeatureFlags");
        return flags;
    }
    // The arguments become part of the recorded name, for example
    // "applyEndpointDlpFlag(true,false)", so a test can check the values and the order in one
    // comparison.
    void applyEndpointDlpFlag(bool enabled, bool atStartup) override {
        record("applyEndpointDlpFlag(" + word(enabled) + "," + word(atStartup) + ")");
    }
    void startDlpFeatureFlagWatcher() override { record("startDlpFeatureFlagWatcher"); }
    void initializePathExclusions() override { record("initializePathExclusions"); }
    void applyApplicationControlPolicy() override { record("applyApplicationControlPolicy"); }
    bool initializeFileVault(std::string& error) override {
        const bool ok = record("initializeFileVault");
        if (!ok) error = "FileVault script not found at: /x";
        return ok;
    }
    bool initializeEndpointSecurity(int, const char**) override { return record("initializeEndpointSecurity"); }
    void startFdaMonitorThread() override { record("startFdaMonitorThread"); }
    void startXpcListener() override { record("startXpcListener"); }
    void applyEdrFlag(bool enabled, bool atStartup) override {
        record("applyEdrFlag(" + word(enabled) + "," + word(atStartup) + ")");
    }
    void applyItsmFlag(bool enabled) override { record("applyItsmFlag(" + word(enabled) + ")"); }
    // Only the ztna flag is recorded, though the step receives the whole set.
    void applyZtnaFlag(const FeatureFlags& f) override { record("applyZtnaFlag(" + word(f.ztna) + ")"); }

private:
    static std::string word(bool b) { return b ? "true" : "false"; }
    // The call is noted before the lookup, so a failing step appears in calls too. The name is cut
    // at the first bracket for the lookup: "applyItsmFlag(true)" is looked up as "applyItsmFlag",
    // and a name without a bracket is used whole.
    bool record(const std::string& name) {
        calls.push_back(name);
        const std::string base = name.substr(0, name.find('('));
        return failing.count(base) == 0;
    }
};

}  // namespace zeph::testing
