#include "dlp/AppFileAccessCacheManager.h"

AppFileAccessCacheManager::AppFileAccessCacheManager(AccessCacheServices services, std::int32_t capacity)
    : services_(std::move(services)), cache_(capacity, kShards) {}

bool AppFileAccessCacheManager::getFileInfo(const std::string& path, const dlp::FileIdentity& file, FileMeta& meta,
                                            std::string& /*message*/) {
    bool anotherFile = false;
    if (cache_.get(path, meta)) {
        if (!file.known() || meta.inode == 0 || (meta.device == file.device && meta.inode == file.inode)) return true;
        // The name holds another file than the entry was made for (an exchange, a rename over it):
        // decided on that file's row first, then on the path's.
        anotherFile = true;
        meta = FileMeta{};
    }
    meta.device = file.device;
    meta.inode = file.inode;
    if (services_.skipSystemPath(path)) {
        meta.status = FileMeta::kSystemPath;
        cache_.put(path, meta);
        return true;
    }
    std::string reason;
    if (services_.isFileSizeValid(file.sizeBytes, reason) && reason.empty()) {
        meta.status = FileMeta::kKnown;
        const auto movedHere =
            anotherFile && services_.labelOfSameFile ? services_.labelOfSameFile(path, file) : std::nullopt;
        if (movedHere) {
            meta.label = *movedHere;
            services_.scanFile(path, SCAN_OPENED_UNKNOWN);
        } else if (const auto label = services_.storedLabel(path)) {
            meta.label = *label;
            if (services_.knownFileSeen) services_.knownFileSeen(path, file);
        } else if (const auto sameFile = services_.labelOfSameFile ? services_.labelOfSameFile(path, file) : std::nullopt) {
            // A new name of a known file: decided on its label now; the scan stores the row.
            meta.label = *sameFile;
            services_.scanFile(path, SCAN_OPENED_UNKNOWN);
        } else {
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

bool AppFileAccessCacheManager::updateFileInfo(const std::string& path, FileMeta& meta, std::string& /*message*/) {
    const std::uint64_t now = services_.nowMillis();
    // At most one store lookup a second per caller while the scanner has not stored the file.
    if (now - meta.lastQueried < 1001) return true;
    meta.lastQueried = now;
    if (const auto label = services_.storedLabel(path)) {
        meta.label = *label;
        meta.status = FileMeta::kKnown;
    }
    cache_.put(path, meta);
    return true;
}

bool AppFileAccessCacheManager::addFileInfo(const std::string& path, const FileMeta& meta, std::string& /*message*/) {
    cache_.put(path, meta);
    return true;
}

void AppFileAccessCacheManager::storeCommitted(const std::string& path, DataLabel label) {
    FileMeta meta;
    meta.status = FileMeta::kKnown;
    meta.label = label;
    meta.lastQueried = services_.nowMillis();
    cache_.put(path, meta);
}
