#pragma once
// Per-path answers for file opens: whether the file matters to DLP and, when the label store knows
// it, its label. A miss classifies the path (exclusions, the size window on the size the event
// reports, the store's in-memory index) and asks the scanner to classify files the store does not
// know yet; the scanner puts every file it has classified back in here. Nothing here touches the
// disk or SQLite, so a miss costs about what a hit does.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dlp/FileIdentity.h"
#include "dlp/FileRecord.h"
#include "dlp/LRUCache.h"
#include "dlp/ScanItem.h"

// What a miss needs from the scanner, the label store and the clock (the daemon's: FileMonitor and
// FileLabelDB, joined in DlpInstances.cpp).
struct AccessCacheServices {
    std::function<bool(const std::string& path)> skipSystemPath{};
    // The size window, on the size the caller read; `reason` is written on a refusal.
    std::function<bool(std::int64_t sizeBytes, std::string& reason)> isFileSizeValid{};
    // The label of the path's committed row; nothing when the store has no row.
    std::function<std::optional<DataLabel>(const std::string& path)> storedLabel{};
    std::function<void(const std::string& path, ScanType type)> scanFile{};
    std::function<std::uint64_t()> nowMillis{};  // monotonic
    // For a path the store has no row for: the label of the same file (device and inode) known
    // under another name, which the path takes from now on; nothing when the store knows no such
    // file. Optional.
    std::function<std::optional<DataLabel>(const std::string& path, const dlp::FileIdentity& file)> labelOfSameFile{};
    // A path the store has a row for was seen naming this file. Optional.
    std::function<void(const std::string& path, const dlp::FileIdentity& file)> knownFileSeen{};
    // The file the path's committed row was taken from; not known (inode 0) when the row does not
    // say or there is no row. A row of another file is never used for the path. Optional.
    std::function<dlp::FileIdentity(const std::string& path)> storedIdentity{};
};

class AppFileAccessCacheManager {
public:
    static constexpr std::int32_t kCapacity = 100'000;
    // Enough that the Endpoint Security readers and the scanner's stores rarely share a lock.
    static constexpr std::size_t kShards = 16;

    static AppFileAccessCacheManager& getInstance();

    explicit AppFileAccessCacheManager(AccessCacheServices services, std::int32_t capacity = kCapacity);

    // All three always return true; `message` is not used. `file` is the file as the caller knows
    // it (an Endpoint Security message carries the file's stat): an entry or a stored row made for
    // another file under the path (a name given to another file since) is not used for it.
    bool getFileInfo(const std::string& path, const dlp::FileIdentity& file, FileMeta& meta, std::string& message);
    // For a caller that knows only the size.
    bool getFileInfo(const std::string& path, std::int64_t sizeBytes, FileMeta& meta, std::string& message) {
        return getFileInfo(path, dlp::FileIdentity{0, 0, sizeBytes, 0}, meta, message);
    }
    bool updateFileInfo(const std::string& path, FileMeta& meta, std::string& message);
    bool addFileInfo(const std::string& path, const FileMeta& meta, std::string& message);
    // The label store committed a row for the path, taken from `file`: the path is known with this
    // label from now on, for that file.
    void storeCommitted(const std::string& path, DataLabel label, const dlp::FileIdentity& file = {});

    std::size_t size() const { return cache_.size(); }

private:
    // The path's stored label when its row is of this file (or does not say which), else nothing.
    std::optional<DataLabel> storedLabelOf(const std::string& path, const dlp::FileIdentity& file);
    // The entry of a path the cache has none for (or one of another file), made from `meta`;
    // scans are asked for only when `askScans`.
    FileMeta decideMiss(const std::string& path, const dlp::FileIdentity& file, FileMeta meta, bool askScans);

    // Commits counted, so a miss worked out meanwhile is worked out again (a few times at most).
    static constexpr int kMissRetries = 3;
    std::atomic<std::uint64_t> commits_{0};

    AccessCacheServices services_;
    LRUCache<std::string, FileMeta> cache_;
};
