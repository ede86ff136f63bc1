#pragma once
// The feature-flag watcher: a thread that looks at feature.json's modification time every
// configuration interval and, on a change, reads the file again and applies the four flags.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Set when the watcher is to end; the EDR start also gives up its wait for sign-in on it.
extern std::atomic<bool> g_dlpWatcherStop;

// Starts the process-wide watcher (thread object `g_dlpWatcherThread`).
void startDlpFeatureFlagWatcher();
// Stops it and returns once its thread has ended.
void stopDlpFeatureFlagWatcher();

// How long the watcher waits between looks: the configured interval, 5 s when that is 0.
std::chrono::milliseconds featureFlagCheckInterval(unsigned configuredSeconds);

// Tells whether a file changed since the last look: a different modification time, the first
// look at an existing file, or the file vanishing (once).
class FileChangeDetector {
public:
    explicit FileChangeDetector(std::string path) : path_(std::move(path)) {}
    bool changed();

private:
    std::string path_;
    std::optional<std::int64_t> lastSeen_;  // whole seconds; empty: never seen, or gone
};

// The wiring of one watcher: where it waits and how it is stopped, what it watches, what it does
// on a change.
struct FeatureFlagWatcherParts {
    std::mutex& mutex;
    std::condition_variable& wake;
    std::atomic<bool>& stop;
    std::thread& thread;
    std::string watchedFile;
    std::function<std::chrono::milliseconds()> interval;  // read before every wait
    std::function<void()> onChange;
};

// Starts the watcher thread into `parts.thread`; nothing when one is already running.
void startFeatureFlagWatcher(FeatureFlagWatcherParts parts);
// Sets the stop flag, wakes the watcher and joins its thread when joinable.
void stopFeatureFlagWatcher(FeatureFlagWatcherParts& parts);
