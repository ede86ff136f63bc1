// The Full Disk Access status file and the monitor that ends the daemon when the permission goes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "EndpointSecurity/TamperIncident.h"
#include "HandlersRig.h"
#include "fda/FdaMonitor.h"
#include "fda/FdaStatusFile.h"

namespace {

namespace fs = std::filesystem;
using namespace handlers_test;

// Gives 0 when stat fails, so a missing path cannot match an expected mode. The mask drops the
// file type bits and keeps the permission and special bits.
mode_t modeOf(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0;
}

ino_t inodeOf(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 ? facts.st_ino : 0;
}

// --- status file ------------------------------------------------------------------------------

class FdaStatusFile : public ::testing::Test {
protected:
    zeph::testing::TempRoot root;
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    // Built from root, which therefore has to be declared above it.
    std::string file = root.at(zeph::paths::kFdaStatusFile);
    std::string folder = root.at(zeph::paths::kVarnSecureDir);
};

TEST_F(FdaStatusFile, MissingFoldersAreCreatedAndTheFileIsReplacedWholeEachTime) {
    // Under this mask a plain create would turn 0644 into 0600 and 0755 into 0700. The mask
    // belongs to the whole process, so it is put back right after the call.
    const mode_t previous = ::umask(077);  // the modes are exact whatever the umask
    writeFdaStatusFile(true);
    ::umask(previous);

    EXPECT_EQ(root.readFile(zeph::paths::kFdaStatusFile), "1\n");
    EXPECT_EQ(modeOf(file), 0644u);
    for (const std::string& created : {root.at("/Library"), root.at("/Library/Application Support"), folder}) {
        EXPECT_EQ(modeOf(created), 0755u) << created;
    }

    // Old and new file exist side by side until the rename, so they cannot share an inode number;
    // a rewrite in place would keep it.
    const ino_t first = inodeOf(file);
    writeFdaStatusFile(false);
    EXPECT_EQ(root.readFile(zeph::paths::kFdaStatusFile), "0\n");
    EXPECT_NE(inodeOf(file), first);  // a new file renamed into place, never rewritten in place
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(FdaStatusFile, AnExistingFolderKeepsItsModeAndAFailedWriteIsLogged) {
    // Mode 0700 differs from the 0755 given to created folders, so a write that reset the mode
    // would show.
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    writeFdaStatusFile(true);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(root.readFile(zeph::paths::kFdaStatusFile), "1\n");

    // A plain file where the folder belongs makes the write fail even for root, whom permission
    // bits would not stop.
    fs::remove_all(folder);
    root.writeFile(zeph::paths::kVarnSecureDir, "not a folder");
    writeFdaStatusFile(false);
    EXPECT_TRUE(log.has("writeFdaStatusFile: failed to write " + file));
}

// --- monitor ----------------------------------------------------------------------------------

class FdaMonitor : public ::testing::Test {
protected:
    // Replaces the monitor's outside effects with entries in one shared list, so the order across
    // different hooks can be compared.
    fda::MonitorHooks hooks() {
        fda::MonitorHooks h;
        h.hasFullDiskAccess = [this] {
            // The probe runs on the monitor's thread while the test thread reads the count and
            // refills the script.
            std::lock_guard lock(mutex);
            ++probes;
            // An exhausted script grants access, so a probe beyond the scripted ones never counts
            // as a miss.
            const bool granted = script.empty() || script.front();
            if (!script.empty()) script.pop_front();
            return granted;
        };
        h.writeStatus = [this](bool granted) { record(granted ? "status 1" : "status 0"); };
        h.raiseTamperIncident = [this](const std::string& title, const std::string& detail) {
            record("incident " + title + " | " + detail);
        };
        // Unlike a real exit this returns, so the monitor has to end its own loop afterwards.
        h.exitProcess = [this](int status) { record("exit " + std::to_string(status)); };
        h.clock = &clock;
        return h;
    }

    // Takes the mutex itself, which is not recursive, so it must not be called with the lock held.
    void record(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    int probeCount() {
        std::lock_guard lock(mutex);
        return probes;
    }
    // Returns a copy made under the lock, so a comparison works on a list that no longer changes.
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return events;
    }

    // One check period: the monitor is asleep, the clock moves 10 s, the probe runs.
    void passOnePeriod() {
        const int before = probeCount();
        // Advancing only once the monitor sleeps makes the step fall on a wait that has already
        // begun.
        ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
        clock.advance(fda::kCheckPeriod);
        ASSERT_TRUE(waitUntil([&] { return probeCount() == before + 1; }));
    }

    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    platform::FakeClock clock;
    std::mutex mutex;
    std::deque<bool> script;
    int probes = 0;
    std::vector<std::string> events;
};

TEST_F(FdaMonitor, OnlyThreeMissesInARowEndTheDaemon) {
    // The second case has five misses in all but never more than two together, so it tells a run
    // of misses from a total.
    const struct {
        std::string name;
        std::vector<bool> checks;
        bool exits;
    } cases[] = {
        {"granted throughout", {true, true, true, true, true}, false},
        {"a success between misses starts the count again", {false, true, false, false, true, false, false, true}, false},
        {"three misses", {false, false, false}, true},
        {"three misses after a success", {true, false, false, false}, true},
    };
    // The exit comes last because nothing after it would run in a real process: status and
    // incident have to be out by then.
    const std::vector<std::string> exitSequence = {
        "status 0",
        "incident Required Permission Removed: Full Disk Access | Full Disk Access revoked at runtime for the VarnSecure daemon",
        "exit 1"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // No monitor is running here: the previous pass joined its thread before the loop came
            // round, so the reset cannot mix two cases.
            std::lock_guard lock(mutex);
            script.assign(c.checks.begin(), c.checks.end());
            probes = 0;
            events.clear();
        }
        // In the cases without an exit, the destructor requests a stop and joins, so the monitor
        // has to leave its sleep on that request or the test would hang.
        std::jthread monitor([h = hooks()](std::stop_token stop) { fda::runFdaMonitor(h, stop); });
        for (std::size_t i = 0; i < c.checks.size(); ++i) passOnePeriod();
        if (c.exits) {
            // The probe count rises before the hooks that follow the third miss have run, so the
            // entries need a wait of their own.
            ASSERT_TRUE(waitUntil([&] { return recorded().size() == 3; }));
            EXPECT_EQ(recorded(), exitSequence);
            monitor.join();  // the monitor ends with the exit
            EXPECT_TRUE(log.has("Full Disk Access revoked at runtime \xE2\x80\x94 exiting for KeepAlive relaunch"));
        } else {
            // Once the monitor sleeps again the last check is fully dealt with, so an empty list
            // means nothing was done, not that it is still to come.
            ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
            EXPECT_TRUE(recorded().empty());  // the status file is not even written
        }
    }
}

TEST_F(FdaMonitor, TheFirstCheckComesTenSecondsAfterTheStart) {
    std::jthread monitor([h = hooks()](std::stop_token stop) { fda::runFdaMonitor(h, stop); });
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    clock.advance(std::chrono::milliseconds(9999));
    // Real time passes here so that a probe made too early has a chance to show; the last
    // millisecond then completes the 10,000.
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(probeCount(), 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(waitUntil([&] { return probeCount() == 1; }));
}

// The incident of a withdrawn permission reaches the backend before the exit.
class FdaMonitorIncident : public ::testing::Test {
protected:
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    ReportingParts parts;
    platform::FakeClock clock;
};

TEST_F(FdaMonitorIncident, TheTamperIncidentIsSentOnTheMonitorsThreadBeforeItExits) {
    parts.configs->updateUserName("ann");
    // Set after the upload count is stored, so a test thread that sees true can read the plain
    // count without a race.
    std::atomic<bool> exited{false};
    std::size_t uploadsAtExit = 0;
    fda::MonitorHooks h;
    h.hasFullDiskAccess = [] { return false; };
    h.writeStatus = writeFdaStatusFile;
    h.raiseTamperIncident = [this](const std::string& title, const std::string& detail) {
        // The final false sends on the calling thread, so the upload is finished before the exit
        // hook runs; a queued report could be lost with the process.
        raiseTamperIncident(*parts.reports, *parts.configs, title, detail, false);
    };
    h.exitProcess = [&](int status) {
        EXPECT_EQ(status, 1);
        // Counted inside the exit hook, because a count taken later could not tell an upload
        // before the exit from one after it.
        uploadsAtExit = parts.backend.countTo("POST", "/zephapp/report-data");
        exited = true;
    };
    h.clock = &clock;
    // The hooks refer to locals declared above, which outlive the thread because it is joined
    // first on the way out.
    std::jthread monitor([h](std::stop_token stop) { fda::runFdaMonitor(h, stop); });
    // Every probe misses, so three periods reach the limit.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
        clock.advance(fda::kCheckPeriod);
    }
    ASSERT_TRUE(waitUntil([&] { return exited.load(); }));
    EXPECT_EQ(uploadsAtExit, 1u);
    EXPECT_EQ(parts.root.readFile(zeph::paths::kFdaStatusFile), "0\n");

    const nlohmann::json sent = parts.incidentUpload(1);
    // The title travels as policy, the detail as destination, and the user name set at the start
    // as source.
    EXPECT_EQ(sent["policy"], "Required Permission Removed: Full Disk Access");
    EXPECT_EQ(sent["destination"], "Full Disk Access revoked at runtime for the VarnSecure daemon");
    EXPECT_EQ(sent["source"], "ann");
    EXPECT_EQ(sent["channel"], 4);
    EXPECT_EQ(sent["action"], 1);
    EXPECT_EQ(sent["report_type"], 4);
    EXPECT_EQ(sent["detected_by"], "2.4.1");
    EXPECT_EQ(sent["application_name"], "macOS");
}

TEST_F(FdaMonitorIncident, AnAsynchronousTamperIncidentIsQueuedForTheReportThread) {
    // With true the report goes through the queue, and title and detail must land in the same
    // fields as on the direct path.
    raiseTamperIncident(*parts.reports, *parts.configs, "Self-Protection: Service Kill Attempt", "Blocked signal 9", true);
    const nlohmann::json sent = parts.incidentUpload(1);
    EXPECT_EQ(sent["policy"], "Self-Protection: Service Kill Attempt");
    EXPECT_EQ(sent["destination"], "Blocked signal 9");
}

}  // namespace
