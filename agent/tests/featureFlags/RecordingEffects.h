/*
 * Lets tests compare what the switches did as an ordered list of strings. FreshSwitches wires one
 * FeatureFlagSwitches to a recorder and to flag state the test can read directly. The recorder and
 * the switches share the same dlpActive, which is how the order of clearing it and stopping DLP
 * becomes visible. A mutex guards the list, so effects may come from a watcher thread while the
 * test takes them.
 */
#pragma once
// Feature-flag effects that record what a flip set in motion, one line per effect, and can be
// told that a DLP or EDR start fails.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../notification/ShippedNotices.h"
#include "FeatureFlagSwitches.h"
#include "notification/NotificationService.h"

namespace feature_flags_test {

class RecordingEffects final : public FeatureFlagEffects {
public:
    // Keeps a reference, so the flag must outlive this object.
    explicit RecordingEffects(const std::atomic<bool>& dlpActive) : dlpActive_(dlpActive) {}

    bool initializeFileDLP() override {
        // Recorded before the answer is given, so a start told to fail still leaves its line.
        record("initializeFileDLP");
        return dlpStarts.load();
    }
    // Reads the flag at the time of the call, not when the list is taken.
    void stopFileDLP() override { record(std::string("stopFileDLP active=") + (dlpActive_.load() ? "1" : "0")); }
    bool startEdr(bool atStartup) override {
        record(std::string("startEdr(") + (atStartup ? "true" : "false") + ")");
        return edrStarts.load();
    }
    void stopEdr() override { record("stopEdr"); }
    void notify(const std::string& text) override { record("notify:" + text); }
    void notifyToSentry(const std::string& text) override { record("sentry:" + text); }
    void notifyToITSMStatus(bool enabled) override { record(std::string("itsm_feature:") + (enabled ? "1" : "0")); }
    void notifyToZTNAStatus(bool enabled) override { record(std::string("ztna_feature:") + (enabled ? "1" : "0")); }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Hands over the list and leaves an empty one in a single locked step, so no event is lost
        // or seen twice.
        return std::exchange(events_, {});
    }
    std::size_t count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
    }

    // Atomic because a test may change it while another thread is starting DLP.
    std::atomic<bool> dlpStarts{true};
    std::atomic<bool> edrStarts{true};

private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    const std::atomic<bool>& dlpActive_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// One set of switches with state of its own, as a fresh daemon process has it.
struct FreshSwitches {
    explicit FreshSwitches(const notification::NotificationService& notices)
        : switches(effects, notices, dlpActive, AppFlagState{itsmMutex, itsmKnown, itsmValue},
                   AppFlagState{ztnaMutex, ztnaKnown, ztnaValue}) {}

    std::atomic<bool> dlpActive{false};
    RecordingEffects effects{dlpActive};
    std::mutex itsmMutex;
    bool itsmKnown = false;
    bool itsmValue = false;
    std::mutex ztnaMutex;
    bool ztnaKnown = false;
    bool ztnaValue = false;
    // Declared last so that it is built after the state it refers to and destroyed before it.
    FeatureFlagSwitches switches;
};

// The shipped templates, as the daemon renders its notices.
using notification::testing::shippedNotices;

// Renders the expected text from the same templates the switches are given, so rewording a
// template does not break the tests.
inline std::string notice(notification::NotificationType type) {
    return "notify:" + shippedNotices().getMessage(type, nullptr, "").toSingleLine();
}

}  // namespace feature_flags_test
