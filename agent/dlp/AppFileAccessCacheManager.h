#pragma once
// Per-path answers for file opens: whether the file matters to DLP and, when the label store knows
// it, its label. A miss classifies the path (exclusions, size window, store lookup) and asks the
// scanner to classify files the store does not know yet; the scanner puts every file it has
// classified back in here.

#include <cstdint>
#include <functional>
#include <string>

#include "dlp/FileRecord.h"
#include "dlp/LRUCache.h"
#include "dlp/ScanItem.h"

// What a miss needs from the scanner and the clock. The daemon's come from FileMonitor.
struct AccessCacheServices {
    std::function<bool(const std::string& path)> skipSystemPath;
    std::function<bool(const std::string& path, std::string& reason)> isFileSizeValid;
    std::function<bool(const std::string& path, qorv::ZephFileInfo& info, FileRecord& record, DataLabel& label)>
        getFileMetaData;
    std::function<void(const std::string& path, ScanType type)> scanFile;
    std::function<std::uint64_t()> nowMillis;  // monotonic
};

class AppFileAccessCacheManager {
public:
    static constexpr std::int32_t kCapacity = 100'000;

    static AppFileAccessCacheManager& getInstance();

    explicit AppFileAccessCacheManager(AccessCacheServices services, std::int32_t capacity = kCapacity);

    // All three always return true; `message` is not used.
    bool getFileInfo(std::string path, FileMeta& meta, std::string& message);
    bool updateFileInfo(std::string path, FileMeta& meta, std::string& message);
    bool addFileInfo(std::string path, FileMeta& meta, std::string& message);

    std::size_t size() const { return cache_.size(); }

private:
    AccessCacheServices services_;
    LRUCache<std::string, FileMeta> cache_;
};
