/*
 * Lets a test drive a real FileMonitor and watch what it classifies. The test writes files and
 * usually the settings document, calls start(), then polls with waitClassified() before reading
 * the results. The callback and the readers share two vectors under one mutex, so classifications
 * may arrive on another thread while the test looks on. The rig itself does not write db.json: a
 * test that depends on its settings has to call writeDbJson().
 */
#pragma once
// A scanner over a temporary tree with its own label store, settings and fake clock; every file it
// classifies is recorded in order.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ConfigManager.h"
#include "FileText.h"
#include "dlp/FileLabelDB.h"
#include "dlp/FileMonitor.h"
#include "platform/clock/FakeClock.h"

namespace dlp_test {

// Polls (in real time, at most a minute) until `done` holds.
inline bool eventually(const std::function<bool()>& done) {
    // Uses the steady clock and not the rig's fake one, so the wait ends even if a test never
    // moves the fake clock.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The empty lists are spelled json::array() because an empty brace list would not give an array.
inline nlohmann::json dbJson(bool prescan, int minKb = 0, int maxMb = 0) {
    return {{"prescan", {{"enabled", prescan}, {"file_size", {{"min_kb", minKb}, {"max_mb", maxMb}}}}},
            {"skip_paths",
             {{"prefix_paths", nlohmann::json::array()},
              {"suffix_patterns", {".tmp"}},
              {"wildcard_paths", nlohmann::json::array()}}}};
}

class ScannerRig {
public:
    explicit ScannerRig(std::size_t walkBacklogLimit = FileMonitor::kWalkBacklogLimit)
        : folder_(zeph::testing::makeTempDir("zeph-scanner")),
          monitor_(std::make_unique<FileMonitor>(
              clock, store, config,
              [this](const std::string& path, DataLabel) {
                  // One lock covers both appends, so entry i of one vector always belongs to entry
                  // i of the other.
                  std::lock_guard lock(mutex_);
                  classified_.push_back(path);
                  prescanOpenAtEach_.push_back(config.isPrescanEnabled());
              },
              walkBacklogLimit)) {
        monitor_->setInitialScanPaths({folder_ + "/Users/"});
        monitor_->setDatabasePath(folder_ + "/db/file_labelDB.db");
        // The skip rules and the prescan settings are read from the same document, which is why
        // dbJson() holds both sections.
        monitor_->setSkipPath(dbJsonPath());
        monitor_->setPreScanConfigPath(dbJsonPath());
    }
    ~ScannerRig() {
        // The monitor goes first, while the folder and the members its callback uses still exist.
        monitor_.reset();
        std::filesystem::remove_all(folder_);
    }

    platform::FakeClock clock;
    FileLabelDB store;
    ConfigManager config;

    FileMonitor& monitor() { return *monitor_; }
    std::string dbJsonPath() const { return folder_ + "/db.json"; }
    void writeDbJson(const nlohmann::json& document) const { std::ofstream(dbJsonPath()) << document.dump(4); }

    // A file under the walk root.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string path = folder_ + "/Users/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before the path is returned. An existing file is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    void start() {
        std::string error;
        // A failed ASSERT leaves only start(), not the calling test, which goes on with a monitor
        // that is not scanning.
        ASSERT_TRUE(monitor_->startScanning(error)) << error;
    }

    std::vector<std::string> classified() const {
        std::lock_guard lock(mutex_);
        return classified_;
    }
    std::vector<bool> prescanOpenAtEach() const {
        std::lock_guard lock(mutex_);
        return prescanOpenAtEach_;
    }
    std::size_t timesClassified(const std::string& path) const {
        const auto all = classified();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), path));
    }
    bool waitClassified(std::size_t count) const {
        // Repeats count too, and more than `count` is accepted; a test that needs an exact number
        // has to check it afterwards.
        return eventually([&] { return classified().size() >= count; });
    }

private:
    std::string folder_;
    mutable std::mutex mutex_;
    std::vector<std::string> classified_;
    std::vector<bool> prescanOpenAtEach_;
    // Declared last, so the mutex and vectors that the callback captures through `this` exist
    // before the monitor does.
    std::unique_ptr<FileMonitor> monitor_;
};

}  // namespace dlp_test
