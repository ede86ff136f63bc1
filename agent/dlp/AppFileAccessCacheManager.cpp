#include "dlp/AppFileAccessCacheManager.h"

AppFileAccessCacheManager::AppFileAccessCacheManager(AccessCacheServices services, std::int32_t capacity)
    : services_(std::move(services)), cache_(capacity, kShards) {}

namespace {

bool entryNames(const FileMeta& meta, const dlp::FileIdentity& file) {
    return meta.inode != 0 && meta.device == file.device && meta.inode == file.inode;
}

}  // namespace

std::optional<DataLabel> AppFileAccessCacheManager::storedLabelOf(const std::string& path,
                                                                  const dlp::FileIdentity& file) {
    const auto identityOf = [&] {
        return services_.storedIdentity ? services_.storedIdentity(path) : dlp::FileIdentity{};
    };
    const dlp::FileIdentity before = identityOf();
    const auto label = services_.storedLabel(path);
    if (!label) return std::nullopt;
    const dlp::FileIdentity stored = identityOf();
    // The row changed between the two reads (a folder moved over the name): the label may be the
    // other file's, so the row is not used; the file is looked up by itself instead.
    if (stored.device != before.device || stored.inode != before.inode) return std::nullopt;
    if (!stored.known() || !file.known()) {
        if (services_.knownFileSeen) services_.knownFileSeen(path, file);
        return label;
    }
    // The name holds another file than the row was taken from (a folder moved into its place, an
    // exchange): that row says nothing of it.
    if (!stored.sameFile(file)) return std::nullopt;
    // The same file written since: its label holds until the scan says otherwise.
    if (!stored.sameVersion(file)) services_.scanFile(path, SCAN_OPENED_UNKNOWN);
    return label;
}

bool AppFileAccessCacheManager::getFileInfo(const std::string& path, const dlp::FileIdentity& file, FileMeta& meta,
                                            std::string& /*message*/) {
    if (cache_.get(path, meta)) {
        // An entry answers only for the file it was decided for; one that names no file answers
        // only a caller that cannot name one either.
        if (!file.known() || entryNames(meta, file)) return true;
        meta = FileMeta{};
    }
    const FileMeta given = meta;
    // A commit landing while the entry is worked out may be for this path, and the entry stored
    // after it would hide it: worked out again from the index, which has the commit by then.
    for (int attempt = 0;; ++attempt) {
        const std::uint64_t commitsBefore = commits_.load(std::memory_order_acquire);
        meta = decideMiss(path, file, given, attempt == 0);
        cache_.put(path, meta);
        if (commits_.load(std::memory_order_acquire) == commitsBefore || attempt == kMissRetries) return true;
    }
}

FileMeta AppFileAccessCacheManager::decideMiss(const std::string& path, const dlp::FileIdentity& file, FileMeta meta,
                                               bool askScans) {
    meta.device = file.device;
    meta.inode = file.inode;
    if (services_.skipSystemPath(path)) {
        meta.status = FileMeta::kSystemPath;
        return meta;
    }
    std::string reason;
    if (!services_.isFileSizeValid(file.sizeBytes, reason) || !reason.empty()) {
        meta.status = reason.empty() ? FileMeta::kSizeRefused : FileMeta::kRefusedOrUnreadable;
        return meta;
    }
    const auto scan = [&] {
        if (askScans) services_.scanFile(path, SCAN_OPENED_UNKNOWN);
    };
    meta.status = FileMeta::kKnown;
    if (const auto label = storedLabelOf(path, file)) {
        meta.label = *label;
    } else if (const auto sameFile = services_.labelOfSameFile ? services_.labelOfSameFile(path, file) : std::nullopt) {
        // A new name of a known file: decided on its label now; the scan stores the row.
        meta.label = *sameFile;
        scan();
    } else {
        scan();
        meta.status = FileMeta::kScanRequested;
        meta.lastQueried = services_.nowMillis();
    }
    return meta;
}

bool AppFileAccessCacheManager::updateFileInfo(const std::string& path, FileMeta& meta, std::string& /*message*/) {
    const std::uint64_t now = services_.nowMillis();
    // At most one store lookup a second per caller while the scanner has not stored the file.
    if (now - meta.lastQueried < 1001) return true;
    meta.lastQueried = now;
    if (const auto label = services_.storedLabel(path)) {
        const dlp::FileIdentity stored = services_.storedIdentity ? services_.storedIdentity(path) : dlp::FileIdentity{};
        // A row of another file than the entry's is not this file's label.
        if (!stored.known() || meta.inode == 0 || (stored.device == meta.device && stored.inode == meta.inode)) {
            meta.label = *label;
            meta.status = FileMeta::kKnown;
        }
    }
    cache_.put(path, meta);
    return true;
}

bool AppFileAccessCacheManager::addFileInfo(const std::string& path, const FileMeta& meta, std::string& /*message*/) {
    cache_.put(path, meta);
    return true;
}

void AppFileAccessCacheManager::storeCommitted(const std::string& path, DataLabel label, const dlp::FileIdentity& file) {
    FileMeta meta;
    meta.status = FileMeta::kKnown;
    meta.label = label;
    meta.lastQueried = services_.nowMillis();
    meta.device = file.device;
    meta.inode = file.inode;
    commits_.fetch_add(1, std::memory_order_acq_rel);
    cache_.put(path, meta);
}
