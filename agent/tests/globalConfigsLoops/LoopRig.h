#pragma once
// A configuration store under a temporary root, pointed at the backend stand-in, with every
// call-out of the loops replaced by a recorder that writes into one journal.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "BackendStandIn.h"
#include "CommandHandler.h"
#include "FileText.h"
#include "TempRoot.h"
#include "globalConfigs.h"
#include "globalConfigs/LoopServices.h"
#include "paths/ZephPaths.h"
#include "platform/clock/FakeClock.h"

namespace zeph::testing {

inline constexpr const char* kToken = "tok-SECRET-4d1f";
inline constexpr const char* kCookie = "sid=COOKIE-SECRET-9a7e";

// What the fakes were asked to do, in order; safe from any thread.
class Journal {
public:
    // Wakes every waiter on each entry, whatever its text, because each one may wait for a
    // different entry and checks its own count again.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Compares whole entries, so a "report:" or "push:" entry must be spelled out in full; a
    // prefix counts as zero.
    std::size_t count(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
    }
    // Entries recorded before the call count too, so a fast background thread cannot be missed.
    // Returns false when the limit passes with fewer than `times` matches; more than `times` is
    // still true.
    bool waitFor(const std::string& entry, std::size_t times, std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry)) >= times;
        });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    // Mutable, as is the condition variable, because the const readers have to lock it and wait on
    // it.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// Every call-out records itself; nothing leaves the process.
inline std::shared_ptr<LoopServices> recordingServices(Journal& journal) {
    auto services = std::make_shared<LoopServices>();
    services->checkAndRenewCertificate = [&journal](std::string& error) {
        error.clear();
        journal.add("certificate");
        return true;
    };
    // Answers a fixed value and leaves no journal entry, like the timestamp and the hardware id
    // below, so tests that compare the whole journal need not allow for these calls.
    services->telemetryJson = [] { return nlohmann::json{{"cpu", "3 %"}}; };
    services->notifyToReLogin = [&journal] { journal.add("re_login"); };
    services->notifyToStopTheApp = [&journal] { journal.add("stop_the_app"); };
    services->timestampWithTimeZone = [] { return std::string("2024-03-05 07:08:09.000"); };
    services->hwUniqueId = [] { return std::string("hw-id"); };
    services->report = [&journal](ReportingInfo record) {
        // Ten fields joined in a fixed order, so one string comparison checks the whole record;
        // the last three are numbers written in decimal.
        journal.add("report:" + record.policy + "|" + record.destination + "|" + record.source + "|" + record.endpoint + "|" +
                    record.detected_by + "|" + record.application_name + "|" + record.incident_time + "|" +
                    std::to_string(record.action) + "|" + std::to_string(record.report_type) + "|" +
                    std::to_string(record.channel));
    };
    services->uninstallTeardown = [&journal](const std::string& reason) { journal.add("teardown:" + reason); };
    services->updateTrustedClock = [&journal](const std::string& time, const std::string& zone) {
        journal.add("clock:" + time + "|" + zone);
    };
    // Rendering the text and sending it through `notify` leave separate entries, which lets a test
    // check that both happened and in which order.
    services->policyUpdatedNotice = [&journal] {
        journal.add("render notice");
        return std::string("Policy updated");
    };
    services->notify = [&journal](std::string message) { journal.add("notify:" + message); };
    services->parseAllScheduleIdsFirst = [&journal](const nlohmann::json&, std::string&) {
        journal.add("schedules");
        return true;
    };
    services->applyScreenLockPolicy = [&journal] { journal.add("screen lock"); };
    services->applyApplicationControlPolicy = [&journal] { journal.add("application control"); };
    services->resetPrevScheduleFlag = [&journal] { journal.add("reset schedule state"); };
    services->applyFileDlpPolicy = [&journal] { journal.add("file DLP"); };
    services->applyFileVaultPolicy = [&journal] { journal.add("FileVault"); };
    // The compact dump has its object keys sorted, so the entry does not depend on the order in
    // which members were inserted.
    services->notifyToAppJson = [&journal](nlohmann::json document) { journal.add("push:" + document.dump()); };
    // Short limits keep the failure tests quick: a server that stalls is given up after about a
    // second instead of holding the test for the full ten.
    services->downloads.connectTimeout = std::chrono::seconds(2);
    services->downloads.lowSpeedTime = std::chrono::seconds(1);
    services->downloads.totalTimeout = std::chrono::seconds(10);
    return services;
}

// Arrays nested `depth` deep: far past the bounded reader's cap, it would overflow the stack of a
// reader that recursed once per level.
inline std::string deeplyNested(std::size_t depth = 100000) { return std::string(depth, '[') + std::string(depth, ']'); }

// The next command in the queue, or `sentinel` when it was empty (the sentinel is then taken).
inline COMMANDS nextCommandOr(coreUtility::CommandHandler& queue, COMMANDS sentinel) {
    // With the sentinel at the end, taking commands can stop without asking whether the queue is
    // empty. The sentinel must be a command the tested code does not queue, or a real one would
    // read as "empty".
    queue.addCommand(sentinel);
    const COMMANDS first = queue.getCommandFromQueue();
    if (first != sentinel) {
        // Throws away the rest, sentinel included. With A and B queued the call returns A, drops B
        // and leaves the queue empty, so the next call sees only newer commands.
        while (queue.getCommandFromQueue() != sentinel) {
        }
    }
    return first;
}

// A store signed in to the stand-in as backend.test, with recording call-outs.
class StoreOnStandIn {
public:
    explicit StoreOnStandIn(BackendStandIn& standIn, std::string fallbackIp = "127.0.0.1",
                            std::map<std::string, std::string> hostAddresses = {})
        : store(commands) {
        const nlohmann::json config = {{"server_address", standIn.baseUrl()},
                                       {"server_ip", "127.0.0.1"},
                                       {"app_version", "9.8.7"},
                                       {"os", "macOS"},
                                       {"os_version", "14.4"},
                                       {"fallback_server_ip", fallbackIp},
                                       {"server_port", standIn.port()},
                                       {"server_domain", "backend.test"},
                                       {"api_connection_timeout", 30}};
        // Has to be on disk before initGlobalConfigs runs, since the store takes its server
        // address, port and domain from this file.
        root.writeFile(zeph::paths::kServerConfigJson, config.dump());
        store.initGlobalConfigs();
        store.updateAccessToken(kToken);
        store.updateCookies(kCookie);
        store.updateUserName("alice");
        store.updateLoginSuccess(true);

        services = recordingServices(journal);
        services->clock = &clock;
        services->tls.caCertPath = standIn.rootCaPath();
        services->tls.hostAddresses = hostAddresses.empty() ? standIn.hostAddrMap() : hostAddresses;
        // The rig keeps its own pointer to the same object, so a test can still change a download
        // limit or a host address after construction.
        store.setLoopServices(services);
    }

    // The name is appended directly, without a separator; an empty name therefore gives the folder
    // itself.
    std::string serverFile(const std::string& name) const {
        return zeph::paths::resolve(zeph::paths::kServerFilesDir) + name;
    }
    void writeServerFile(const std::string& name, const std::string& content) const {
        root.writeFile(std::string(zeph::paths::kServerFilesDir) + name, content);
    }

    // Members are built from top to bottom and destroyed in reverse. The store needs the queue in
    // its constructor, and it goes away before the queue, clock, journal and temporary root that
    // it works with.
    TempRoot root;
    Journal journal;
    ::platform::FakeClock clock;
    coreUtility::CommandHandler commands;
    GlobalConfigs store;
    std::shared_ptr<LoopServices> services;
};

}  // namespace zeph::testing
