#pragma once
// The background classifier of user files. One scanning thread works through a priority queue of
// paths: digests first (known content costs no extraction), then text extraction, the personal-
// data analysis, the label store and the access cache. Work comes from a one-time walk of the
// users' folders, from the event router (opened or changed files) and from the access cache.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "coreUtility/PriorityQueueThreadSafe.h"
#include "dlp/ContentExtractor.h"
#include "dlp/FileDescription.h"
#include "dlp/FileRecord.h"
#include "dlp/MetadataToolPool.h"
#include "dlp/ScanItem.h"
#include "platform/clock/Clock.h"

#include <sys/types.h>

struct stat;
class ConfigManager;
class FileLabelDB;
struct AccessCacheServices;

class FileMonitor {
public:
    static constexpr std::uint32_t kFilesPerPause = 500;
    static constexpr std::chrono::milliseconds kPause{100};
    // Walk items queued at most at once; the walker waits for room.
    static constexpr std::size_t kWalkBacklogLimit = 10'000;
    // A file that changes while it is read is read again at most this often per request.
    static constexpr std::uint32_t kMaxRereads = 3;

    static FileMonitor& getInstance();

    // Told of each file the scanner has classified and stored, with its label. The daemon's access
    // cache needs no telling: it hears of every row the store commits (FileLabelDB's listener).
    using ClassifiedSink = std::function<void(const std::string& path, DataLabel label)>;

    FileMonitor(platform::Clock& clock, FileLabelDB& store, ConfigManager& config, ClassifiedSink classified = {},
                std::size_t walkBacklogLimit = kWalkBacklogLimit);
    ~FileMonitor();
    FileMonitor(const FileMonitor&) = delete;
    FileMonitor& operator=(const FileMonitor&) = delete;

    void setInitialScanPaths(std::vector<std::string> paths);
    void setDatabasePath(std::string path);
    void setSkipPath(std::string path);
    void setPreScanConfigPath(std::string path);

    bool init(std::string& error);
    bool startScanning(std::string& error);
    bool stopScanning();

    void scanFile(const std::string& path, ScanType type);
    // scanFile for callers that must not touch the disk (the Endpoint Security path): the path is
    // queued as it is, and the checks scanFile makes first are made when the scanner takes it.
    void requestScan(const std::string& path, ScanType type);
    bool isFileSizeValid(const std::string& path, std::string& message) const;
    // The same window on a size the caller already has.
    bool isSizeWithinWindow(std::int64_t sizeBytes, std::string& message) const;
    bool getFileMetaData(const std::string& path, qorv::ZephFileInfo& info, FileRecord& record, DataLabel& label);
    bool skipSystemPath(const std::string& path) const;
    bool setupSkipPath(std::string& error);
    bool storeFileInfoInDB(const FileRecord& record, const std::string& path);

    // Test seam: called on the scanning thread right after a file's digests were taken, before
    // anything else of it is read. Set before scanning starts.
    void setDigestsTakenHook(std::function<void(const std::string& path)> hook);
    // How the metadata tools run (tests shorten the per-file limit). Set before scanning starts.
    void setMetadataToolSettings(qorv::MetadataToolPool::Settings settings);
    // The metadata tool processes running now.
    std::vector<pid_t> metadataToolProcesses() const;
    // Called on the scanning thread when the walk's end is recorded in the pre-scan settings.
    void setWalkFinishedListener(std::function<void()> listener);

    // The scanner's and the store's side of the access cache, bound to this instance and its clock.
    AccessCacheServices accessCacheServices();

    std::size_t queuedItems() const { return queue_.size(); }
    std::uint64_t monotonicMillis() const { return nowMillis(); }
    std::uint64_t minFileSize() const { return minFileSize_; }
    std::uint64_t maxFileSize() const { return maxFileSize_; }

private:
    std::uint64_t nowMillis() const;
    void setupDatabasePath(std::string& error, bool& ok);
    // Logs a replacement of a damaged label store; true when there was one.
    bool takeStoreReplacement();
    void markPrescanPending();
    // Scanning thread only: ends the running walk and starts a new one.
    void walkAgain();
    bool walkCurrent(std::uint64_t walkGeneration) const;
    void performInitialSystemScan(std::uint64_t walkGeneration);
    void scanDirectory(const std::string& folder, std::uint64_t walkGeneration);
    void waitForWalkRoom(std::uint64_t walkGeneration);
    // The user a file is classified for: the owner of its home folder under a walk root.
    std::optional<uid_t> folderUserOfScanned(const std::string& path) const;
    bool queueable(ScanType type) const;
    void scanningLoop(std::stop_token stop);
    void releaseIdleClassifierState();
    void takeWalkEndMarker(const Item& marker);
    void processFile(const Item& item, std::stop_token stop);
    // Written, or its path given to another file, since `before` was taken on the descriptor.
    bool changedSinceRead(const struct stat& before, int descriptor, const std::string& path) const;
    void requeue(const Item& item);
    // The size window checked again when a file is read; a refusal is logged.
    bool sizeWithinWindow(std::uint64_t size, const std::string& path) const;

    platform::Clock& clock_;
    FileLabelDB& store_;
    ConfigManager& config_;
    ClassifiedSink classified_;
    const std::size_t walkBacklogLimit_;

    std::atomic<bool> running_{false};
    std::atomic<bool> initialised_{false};
    std::jthread walkThread_;
    std::jthread scanThread_;
    PriorityQueueThreadSafe<Item> queue_;
    std::unique_ptr<qorv::ContentExtractor> extractor_;
    std::vector<std::string> initialScanPaths_;
    std::uint64_t minFileSize_ = 0;
    std::uint64_t maxFileSize_ = 0;
    std::string databasePath_;
    std::string skipPath_;
    std::string preScanConfigPath_;

    std::atomic<std::uint64_t> walkGeneration_{0};
    std::mutex walkBacklogMutex_;
    std::condition_variable walkRoom_;
    std::size_t walkItemsQueued_ = 0;
    std::uint32_t classifiedSincePause_ = 0;  // scanning thread only
    std::function<void(const std::string&)> digestsTaken_;
    qorv::MetadataToolPool::Settings metadataToolSettings_;
    // Made at each start, ended at each stop, after the scanning thread.
    std::unique_ptr<qorv::MetadataToolPool> metadataTools_;
    std::mutex walkFinishedMutex_;
    std::function<void()> walkFinished_;
};

// The label store's row of a freshly described file, before its label is added: the file's facts
// from the metadata extractor and the digests already taken.
FileRecord fileRecordFromDescription(const qorv::ZephFileInfo& info, const qorv::FileHashes& hashes);

