#include "dlp/AppFileAccessCacheManager.h"

#include "dlp/FileMonitor.h"

AppFileAccessCacheManager& AppFileAccessCacheManager::getInstance() {
    // The scanner is reached at each call: it makes this cache before itself.
    static AppFileAccessCacheManager manager(AccessCacheServices{
        [](const std::string& path) { return FileMonitor::getInstance().skipSystemPath(path); },
        [](const std::string& path, std::string& reason) { return FileMonitor::getInstance().isFileSizeValid(path, reason); },
        [](const std::string& path, qorv::ZephFileInfo& info, FileRecord& record, DataLabel& label) {
            return FileMonitor::getInstance().getFileMetaData(path, info, record, label);
        },
        [](const std::string& path, ScanType type) { FileMonitor::getInstance().scanFile(path, type); },
        [] { return FileMonitor::getInstance().monotonicMillis(); },
    });
    return manager;
}

AppFileAccessCacheManager::AppFileAccessCacheManager(AccessCacheServices services, std::int32_t capacity)
    : services_(std::move(services)), cache_(capacity) {}

bool AppFileAccessCacheManager::getFileInfo(std::string path, FileMeta& meta, std::string& /*message*/) {
    if (cache_.get(path, meta)) return true;
    if (services_.skipSystemPath(path)) {
        meta.status = FileMeta::kSystemPath;
        cache_.put(path, meta);
        return true;
    }
    std::string reason;
    if (services_.isFileSizeValid(path, reason) && reason.empty()) {
        meta.status = FileMeta::kKnown;
        if (!services_.getFileMetaData(path, meta.fileInfo, meta.fileRecord, meta.label)) {
            services_.scanFile(path, SCAN_OPENED_UNKNOWN);
            meta.status = FileMeta::kScanRequested;
            meta.lastQueried = services_.nowMillis();
        }
        cache_.put(path, meta);
        return true;
    }
    meta.status = reason.empty() ? FileMeta::kSizeRefused : FileMeta::kRefusedOrUnreadable;
    cache_.put(path, meta);
    return true;
}

bool AppFileAccessCacheManager::updateFileInfo(std::string path, FileMeta& meta, std::string& /*message*/) {
    const std::uint64_t now = services_.nowMillis();
    // At most one store lookup a second per caller while the scanner has not stored the file.
    if (now - meta.lastQueried < 1001) return true;
    meta.lastQueried = now;
    if (services_.getFileMetaData(path, meta.fileInfo, meta.fileRecord, meta.label)) meta.status = FileMeta::kKnown;
    cache_.put(path, meta);
    return true;
}

bool AppFileAccessCacheManager::addFileInfo(std::string path, FileMeta& meta, std::string& /*message*/) {
    cache_.put(path, meta);
    return true;
}
