#include "dlp/FileMonitor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "ConfigManager.h"
#include "dlp/AppFileAccessCacheManager.h"
#include "dlp/FileIdentity.h"
#include "dlp/FileLabelDB.h"
#include "dlp/FolderWalk.h"
#include "dlp/MetaDataExtractor.h"
#include "dlp/MetadataToolPool.h"
#include "dlp/extract/InputFile.h"
#include "dlp/PersonalInfoDetector.h"
#include "dlp/SkipPathManager.h"
#include "log.h"
#include "platform/memory/ReturnFreeMemory.h"

namespace fs = std::filesystem;

namespace {

// Links are never followed: a link is not a file to classify.
bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Files from this size up leave enough freed memory behind to give it back to the system.
constexpr std::uint64_t kLargeFileBytes = 4 * 1024 * 1024;

// `count` units of `unit` bytes, held at the largest byte count instead of wrapping (a wrapped
// maximum would refuse every file).
std::uint64_t saturatingBytes(std::uint64_t count, std::uint64_t unit) {
    std::uint64_t bytes = 0;
    return __builtin_mul_overflow(count, unit, &bytes) ? std::numeric_limits<std::uint64_t>::max() : bytes;
}

// The user a file under `root` is classified for: the owner of the folder right below the root
// that holds it (a user's home folder), or of the root itself; nothing when neither can be read.
std::optional<uid_t> folderUserOf(const std::string& root, const std::string& path) {
    std::string top = root;
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0) {
        const std::size_t start = path[root.size()] == '/' ? root.size() + 1 : root.size();
        const std::size_t slash = path.find('/', start);
        if (slash != std::string::npos) top = path.substr(0, slash);
    }
    struct stat status {};
    if (::stat(top.c_str(), &status) != 0) return std::nullopt;
    return status.st_uid;
}

// A second name of a file is read only when the folder's user owns the file: a hard link to a
// file its maker cannot read would otherwise be read as root and labelled for them.
bool readForFolderUser(const struct stat& file, std::optional<uid_t> folderUser) {
    return file.st_nlink <= 1 || folderUser == file.st_uid;
}

void logLeftOut(const char* what, const std::string& path, const struct stat& file, std::optional<uid_t> folderUser) {
    LOG_WARN(LOGGER_DLP, "{} left out {}: a file of {} names, owned by user {}, not the folder's user {}", what, path,
             static_cast<std::uint64_t>(file.st_nlink), file.st_uid,
             folderUser ? std::to_string(*folderUser) : std::string("unknown"));
}

}  // namespace

FileMonitor::FileMonitor(platform::Clock& clock, FileLabelDB& store, ConfigManager& config,
                         ClassifiedSink classified, std::size_t walkBacklogLimit)
    : clock_(clock), store_(store), config_(config), classified_(std::move(classified)),
      walkBacklogLimit_(walkBacklogLimit) {}

FileMonitor::~FileMonitor() {
    stopScanning();
    store_.close();
}

void FileMonitor::setInitialScanPaths(std::vector<std::string> paths) { initialScanPaths_ = std::move(paths); }
void FileMonitor::setDatabasePath(std::string path) { databasePath_ = std::move(path); }
void FileMonitor::setSkipPath(std::string path) { skipPath_ = std::move(path); }
void FileMonitor::setPreScanConfigPath(std::string path) { preScanConfigPath_ = std::move(path); }

std::uint64_t FileMonitor::nowMillis() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steadyNow().time_since_epoch()).count());
}

bool FileMonitor::init(std::string& error) {
    if (initialised_) return true;
    try {
        const fs::path folder = fs::path(databasePath_).parent_path();
        if (!folder.empty() && !fs::exists(folder)) fs::create_directories(folder);
        // A set-up that failed after the store was opened is retried on the open store.
        std::string openPath;
        const bool alreadyOpen = store_.getDBPath(openPath) && openPath == databasePath_;
        if (!alreadyOpen) {
            if (!store_.setDBPath(databasePath_)) {
                error = "ERROR: Failed to set database path for FileLabelDB";
                return false;
            }
            if (!store_.open()) {
                error = "Failed to open database: " + store_.getLastError();
                return false;
            }
        }
        const bool storeReplaced = takeStoreReplacement();
        setupSkipPath(error);

        config_.setConfigPath(preScanConfigPath_);
        std::string loadError;
        if (!config_.loadConfig(loadError)) {
            error = "Error: Failed to load pre scan config :" + loadError;
            return false;
        }
        if (storeReplaced) markPrescanPending();
        const auto [minKb, maxMb] = config_.getFileSizeConfig();
        minFileSize_ = minKb == 0 ? 1024 : saturatingBytes(minKb, 1024);
        maxFileSize_ = maxMb == 0 ? 10'485'760 : saturatingBytes(maxMb, 1'048'576);

        qorv::extract::ExtractionLimits limits;
        limits.keepGoing = &running_;
        extractor_ = std::make_unique<qorv::ContentExtractor>(limits);
        initialised_ = true;
        return true;
    } catch (...) {
        initialised_ = false;
        throw;
    }
}

bool FileMonitor::setupSkipPath(std::string& error) {
    if (!SkipPathManager::instance().loadFromFile(skipPath_)) error = "Skip Path file Error: Json Format Error";
    return true;
}

bool FileMonitor::startScanning(std::string& error) {
    if (!initialised_ && !init(error)) return false;
    if (running_.exchange(true)) return true;
    if (config_.isPrescanEnabled()) {
        const std::uint64_t generation = ++walkGeneration_;
        walkThread_ = std::jthread([this, generation] { performInitialSystemScan(generation); });
    }
    metadataTools_ = std::make_unique<qorv::MetadataToolPool>(
        [this](const qorv::MetadataToolPool::Request& file, const qorv::ZephDocumentFileInfo& properties) {
            store_.setDocumentProperties(file.path, file.sha256, properties.mimeType, properties.authorsArr);
        },
        metadataToolSettings_);
    scanThread_ = std::jthread([this](std::stop_token stop) { scanningLoop(stop); });
    return true;
}

bool FileMonitor::stopScanning() {
    if (!running_.exchange(false)) return true;
    queue_.push(scanPriority::kStopMarker, Item{"", SCAN_STOP, 0, 0});
    {
        std::lock_guard lock(walkBacklogMutex_);
    }
    walkRoom_.notify_all();
    if (scanThread_.joinable()) {
        scanThread_.request_stop();  // cuts the load pause short
        scanThread_.join();
    }
    scanThread_ = std::jthread();
    if (walkThread_.joinable()) walkThread_.join();
    walkThread_ = std::jthread();
    // Ends the metadata tools; files still waiting for their properties keep their rows without.
    metadataTools_.reset();
    return true;
}

void FileMonitor::setMetadataToolSettings(qorv::MetadataToolPool::Settings settings) {
    metadataToolSettings_ = std::move(settings);
}

std::vector<pid_t> FileMonitor::metadataToolProcesses() const {
    return metadataTools_ ? metadataTools_->toolProcesses() : std::vector<pid_t>{};
}

bool FileMonitor::queueable(ScanType type) const {
    if (!running_) return false;
    return type == SCAN_STOP || type == SCAN_INITIAL_WALK || type == SCAN_CHANGED || type == SCAN_OPENED_UNKNOWN;
}

void FileMonitor::scanFile(const std::string& path, ScanType type) {
    if (!isRegularFile(path)) return;
    std::string message;
    if (!isFileSizeValid(path, message) || !message.empty()) return;
    if (!queueable(type)) return;
    if (type == SCAN_INITIAL_WALK) {
        std::lock_guard lock(walkBacklogMutex_);
        ++walkItemsQueued_;
    }
    queue_.push(scanPriority::forType(type), Item{path, type, 0, 0});
}

void FileMonitor::requestScan(const std::string& path, ScanType type) {
    if (type == SCAN_INITIAL_WALK || !queueable(type)) return;
    queue_.push(scanPriority::forType(type), Item{path, type, 0, 0});
}

bool FileMonitor::isFileSizeValid(const std::string& path, std::string& message) const {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        message = std::string("Error getting file size: ") + std::strerror(errno);
        return false;
    }
    return isSizeWithinWindow(status.st_size, message);
}

bool FileMonitor::isSizeWithinWindow(std::int64_t sizeBytes, std::string& message) const {
    try {
        const auto size = static_cast<std::uint64_t>(sizeBytes);
        if (size < minFileSize_ || size > maxFileSize_) {
            message = "File size out of configured bounds: " + std::to_string(size) + " bytes";
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        message = std::string("Error checking file size: ") + e.what();
        return false;
    }
}

bool FileMonitor::getFileMetaData(const std::string& path, qorv::ZephFileInfo& info, FileRecord& record,
                                  DataLabel& label) {
    try {
        record = store_.getFileRecord(path);
        if (record.file_path.empty()) return false;
        info.basicFileInfo.filePath = record.file_path;
        info.basicFileInfo.fileName = record.file_name;
        info.basicFileInfo.fileExt = record.file_ext;
        info.basicFileInfo.sizeInBytes = static_cast<std::uint32_t>(record.file_size_bytes);
        info.fileHashes = record.hashes;
        info.documentFileInfo.mimeType = record.mime_type;
        info.fileType = record.file_type;
        info.fileTypeActualEvenAfterModified = record.file_type_actual_even_after_modified;
        label = record.label;
        return true;
    } catch (...) {
        return false;
    }
}

bool FileMonitor::skipSystemPath(const std::string& path) const { return SkipPathManager::instance().shouldSkip(path); }

bool FileMonitor::storeFileInfoInDB(const FileRecord& record, const std::string& /*path*/) {
    if (!store_.beginTransaction()) return false;
    try {
        if (store_.addOrUpdateFile(record)) return store_.commit();
    } catch (...) {
    }
    store_.rollback();
    return false;
}

AccessCacheServices FileMonitor::accessCacheServices() {
    return AccessCacheServices{
        [this](const std::string& path) { return skipSystemPath(path); },
        [this](std::int64_t sizeBytes, std::string& reason) { return isSizeWithinWindow(sizeBytes, reason); },
        [this](const std::string& path) { return store_.committedLabel(path); },
        [this](const std::string& path, ScanType type) { requestScan(path, type); },
        [this] { return nowMillis(); },
        [this](const std::string& path, const dlp::FileIdentity& file) { return store_.followSameFile(path, file); },
        [this](const std::string& path, const dlp::FileIdentity& file) { store_.noteFileSeen(path, file); },
        [this](const std::string& path) { return store_.committedIdentity(path); },
    };
}

bool FileMonitor::takeStoreReplacement() {
    const auto replaced = store_.takeReplacement();
    if (!replaced) return false;
    LOG_ERROR(LOGGER_DLP,
              "Label store [{}] is damaged ({}): moved aside to [{}], a fresh store is made and the users' files "
              "are classified again",
              replaced->path, replaced->cause, replaced->aside);
    return true;
}

void FileMonitor::markPrescanPending() {
    // In memory only: db.json, which the event router's pre-scan gate is read from, keeps saying the
    // first walk is over, so enforcement goes on with each label the new walk gives back. A restart
    // before this walk ends classifies the rest as they are opened or changed.
    config_.setPrescanEnabled(true);
}

void FileMonitor::walkAgain() {
    // The running walk sees the newer generation and ends; its end marker then counts for nothing.
    const std::uint64_t generation = ++walkGeneration_;
    {
        std::lock_guard lock(walkBacklogMutex_);
    }
    walkRoom_.notify_all();
    if (walkThread_.joinable()) walkThread_.join();
    walkThread_ = std::jthread([this, generation] { performInitialSystemScan(generation); });
}

bool FileMonitor::walkCurrent(std::uint64_t walkGeneration) const {
    return running_ && walkGeneration_.load() == walkGeneration;
}

void FileMonitor::performInitialSystemScan(std::uint64_t walkGeneration) {
    for (const auto& root : initialScanPaths_) {
        if (!walkCurrent(walkGeneration)) break;
        try {
            if (SkipPathManager::instance().shouldSkip(root)) continue;
            struct stat status {};
            if (::lstat(root.c_str(), &status) != 0) continue;
            if (S_ISDIR(status.st_mode)) {
                scanDirectory(root, walkGeneration);
            } else if (S_ISREG(status.st_mode)) {
                waitForWalkRoom(walkGeneration);
                scanFile(root, SCAN_INITIAL_WALK);
            }
        } catch (const std::exception&) {
        }
    }
    queue_.push(scanPriority::kWalkEndMarker, Item{"", SCAN_WALK_END, walkGeneration, 0});
}

void FileMonitor::scanDirectory(const std::string& folder, std::uint64_t walkGeneration) {
    // Every skipped folder is counted; only the first few are named, so a user's thousands of
    // unreadable folders cannot flood the log.
    constexpr std::uint64_t kNamedSkips = 20;
    qorv::FolderWalkCalls calls;
    calls.keepGoing = [this, walkGeneration] { return walkCurrent(walkGeneration); };
    calls.regularFile = [this, walkGeneration, &folder](const std::string& path) {
        if (SkipPathManager::instance().shouldSkip(path)) return;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) return;
        const std::optional<uid_t> folderUser = status.st_nlink > 1 ? folderUserOf(folder, path) : std::nullopt;
        if (!readForFolderUser(status, folderUser)) {
            logLeftOut("Pre-scan", path, status, folderUser);
            return;
        }
        waitForWalkRoom(walkGeneration);
        scanFile(path, SCAN_INITIAL_WALK);
    };
    std::uint64_t named = 0;
    calls.skipped = [&named](const std::string& path, qorv::WalkSkip why) {
        if (named++ < kNamedSkips) LOG_WARN(LOGGER_DLP, "Pre-scan skipped folder ({}): {}", qorv::walkSkipText(why), path);
    };
    const qorv::FolderWalkCounts counts = qorv::walkFolder(folder, calls);
    if (counts.skipped() > 0) {
        LOG_WARN(LOGGER_DLP,
                 "Pre-scan of {} skipped {} folders: {} too deep, {} with a path too long, {} without a descriptor, "
                 "{} unreadable",
                 folder, counts.skipped(), counts.skippedForDepth, counts.skippedForPathLength,
                 counts.skippedForDescriptors, counts.skippedUnreadable);
    }
}

std::optional<uid_t> FileMonitor::folderUserOfScanned(const std::string& path) const {
    for (const std::string& root : initialScanPaths_) {
        if (path.size() > root.size() && path.compare(0, root.size(), root) == 0) return folderUserOf(root, path);
    }
    // Outside the walk's roots: the user of the folder that holds it.
    struct stat status {};
    if (::stat(fs::path(path).parent_path().c_str(), &status) != 0) return std::nullopt;
    return status.st_uid;
}

void FileMonitor::waitForWalkRoom(std::uint64_t walkGeneration) {
    std::unique_lock lock(walkBacklogMutex_);
    walkRoom_.wait(lock, [&] { return walkItemsQueued_ < walkBacklogLimit_ || !walkCurrent(walkGeneration); });
}

void FileMonitor::scanningLoop(std::stop_token stop) {
    bool holdsClassifierState = false;
    while (running_) {
        // Nothing left to classify (the pre-scan is over, say): what classifying keeps between files
        // goes, and the heap is given back, until the next file arrives.
        if (holdsClassifierState && queue_.size() == 0) {
            releaseIdleClassifierState();
            holdsClassifierState = false;
        }
        const Item item = queue_.pop_and_front();
        if (item.type == SCAN_INITIAL_WALK) {
            {
                std::lock_guard lock(walkBacklogMutex_);
                --walkItemsQueued_;
            }
            walkRoom_.notify_one();
        }
        if (item.path.empty()) {
            if (item.type == SCAN_WALK_END) takeWalkEndMarker(item);
            continue;
        }
        processFile(item, stop);
        holdsClassifierState = true;
        // A write met a damaged store, which was replaced by an empty one: every file again.
        if (takeStoreReplacement()) {
            markPrescanPending();
            walkAgain();
        }
    }
}

void FileMonitor::releaseIdleClassifierState() {
    qorv::PersonalInfoDetection::release_thread_detector();
    store_.releaseIdleMemory();
    platform::returnFreeMemory();
}

void FileMonitor::takeWalkEndMarker(const Item& marker) {
    // The marker of a walk that a newer walk has replaced says nothing about the newer one.
    if (marker.walkGeneration != walkGeneration_.load()) return;
    if (!config_.isPrescanEnabled()) return;
    config_.setPrescanEnabled(false);
    // Scanning goes on either way; a db.json left as it was only means the next start walks again.
    if (std::string error; !config_.saveConfig(error)) LOG_ERROR(LOGGER_DLP, "Failed to save pre scan config: {}", error);
    // The agent hears of the end now, not at its next minute.
    std::function<void()> listener;
    {
        std::lock_guard lock(walkFinishedMutex_);
        listener = walkFinished_;
    }
    if (!listener) return;
    try {
        listener();
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER_DLP, "Pre-scan end listener failed: {}", e.what());
    } catch (...) {
        LOG_ERROR(LOGGER_DLP, "Pre-scan end listener failed: {}", "unknown exception");
    }
}

void FileMonitor::setWalkFinishedListener(std::function<void()> listener) {
    std::lock_guard lock(walkFinishedMutex_);
    walkFinished_ = std::move(listener);
}

bool FileMonitor::sizeWithinWindow(std::uint64_t size, const std::string& path) const {
    if (size >= minFileSize_ && size <= maxFileSize_) return true;
    LOG_WARN(LOGGER_DLP, "Scan refused at read time: {}: File size out of configured bounds: {} bytes", path, size);
    return false;
}

bool FileMonitor::changedSinceRead(const struct stat& before, int descriptor, const std::string& path) const {
    struct stat now {};
    if (::fstat(descriptor, &now) != 0) return true;
    const dlp::FileIdentity read = dlp::identityOf(before);
    if (!dlp::identityOf(now).sameVersion(read)) return true;  // written while it was read
    struct stat named {};
    return ::lstat(path.c_str(), &named) != 0 || !dlp::identityOf(named).sameFile(read);  // the path names another
}

void FileMonitor::requeue(const Item& item) {
    if (item.type == SCAN_INITIAL_WALK) {
        std::lock_guard lock(walkBacklogMutex_);
        ++walkItemsQueued_;
    }
    queue_.push(scanPriority::forType(item.type), item);
}

void FileMonitor::setDigestsTakenHook(std::function<void(const std::string& path)> hook) {
    digestsTaken_ = std::move(hook);
}

void FileMonitor::processFile(const Item& item, std::stop_token stop) {
    const std::string& path = item.path;
    // Every read below goes through this one descriptor, opened without following a link, and the
    // size window is checked again on it: the file may have been swapped or grown since it was
    // queued, or queued without the checks scanFile makes (requestScan).
    std::string openError;
    const auto file = qorv::extract::openFileWithoutLinks(path, openError);
    if (!file) return;
    if (!sizeWithinWindow(file->size, path)) return;
    struct stat before {};
    if (::fstat(file->descriptor.get(), &before) != 0) return;
    // The walk's rule holds for every scan, those an open or a link asks for included.
    if (before.st_nlink > 1) {
        const std::optional<uid_t> folderUser = folderUserOfScanned(path);
        if (!readForFolderUser(before, folderUser)) {
            logLeftOut("Scan", path, before, folderUser);
            return;
        }
    }

    // One read: the bytes digested are the bytes whose text is classified, so a row never pairs
    // one content's digest with another's label. A file too large to extract is only digested.
    qorv::FileHashes hashes;
    std::optional<std::string> bytes;
    if (file->size <= extractor_->inputFileLimit()) {
        try {
            bytes = qorv::extract::readWhole(*file, std::min(maxFileSize_, extractor_->inputFileLimit()));
            qorv::MetaDataExtractor::calculate_hashes_from_bytes(*bytes, hashes.sha256, hashes.sha1, hashes.md5);
        } catch (const std::exception&) {
            // Grown past the window, or unreadable: no digest.
        }
    } else {
        qorv::MetaDataExtractor::calculate_hashes_from_descriptor(file->descriptor.get(), maxFileSize_, hashes.sha256,
                                                                  hashes.sha1, hashes.md5);
    }
    // Without a digest the file cannot be told apart from any other: leave it (and its row) alone.
    if (hashes.sha256.empty()) {
        struct stat grown {};
        if (::fstat(file->descriptor.get(), &grown) == 0) sizeWithinWindow(static_cast<std::uint64_t>(grown.st_size), path);
        return;
    }
    if (digestsTaken_) digestsTaken_(path);
    const dlp::FileIdentity identity = dlp::identityOf(before);

    // A file that changed while it was read is read again; the row written is never a mix.
    const auto unchangedOrRequeued = [&] {
        if (!changedSinceRead(before, file->descriptor.get(), path)) return true;
        if (item.rereads < kMaxRereads) {
            Item again = item;
            ++again.rereads;
            requeue(again);
        }
        return false;
    };

    const FileRecord stored = store_.getFileRecord(path);
    if (!stored.hashes.sha256.empty()) {
        if (stored.hashes.sha256 == hashes.sha256) {
            if (unchangedOrRequeued()) store_.noteFileIdentity(path, identity);
            return;
        }
    } else {
        FileRecord copy = store_.getFileRecordByHash(hashes.sha256);
        if (!copy.hashes.sha256.empty()) {
            qorv::ZephBasicFileInfo basic;
            qorv::MetaDataExtractor().getFileInfo(path, &basic);
            copy.file_name = basic.fileName;
            copy.file_path = basic.filePath;
            copy.file_ext = basic.fileExt;
            copy.file_size_bytes = basic.sizeInBytes;
            if (unchangedOrRequeued()) store_.addOrUpdateFile(copy, identity);
            return;
        }
    }

    qorv::ZephFileInfo info;
    bool document = false;
    try {
        // The document properties come later, from the metadata tools' worker.
        document = qorv::MetaDataExtractor().getAllFileInfoButDocumentProperties(path, &info, false, hashes);
    } catch (const std::exception&) {
        return;
    }
    FileRecord record = fileRecordFromDescription(info, hashes);

    std::string text;
    std::string message;
    const bool extracted = bytes && extractor_->extractContentFromBytes(std::move(*bytes), path, text, message);
    bytes.reset();
    if (!running_) {
        // Stopped while reading: the text may be cut short, so the file waits for the next start.
        requeue(item);
        return;
    }
    if (extracted && !text.empty()) qorv::PersonalInfoDetection::analyze_and_populate_file_info(text, record, message);
    if (file->size >= kLargeFileBytes) {
        std::string().swap(text);
        platform::returnFreeMemory();
    }

    if (!unchangedOrRequeued()) return;
    if (!store_.addOrUpdateFile(record, identity)) return;
    if (classified_) classified_(path, record.label);
    if (document && metadataTools_) metadataTools_->request({path, hashes.sha256});

    if (++classifiedSincePause_ >= kFilesPerPause) {
        classifiedSincePause_ = 0;
        clock_.sleepFor(kPause, stop);
    }
}

FileRecord fileRecordFromDescription(const qorv::ZephFileInfo& info, const qorv::FileHashes& hashes) {
    FileRecord record;
    record.file_name = info.basicFileInfo.fileName;
    record.file_path = info.basicFileInfo.filePath;
    record.file_ext = info.basicFileInfo.fileExt;
    record.hashes = hashes;
    record.mime_type = info.documentFileInfo.mimeType;
    record.maintainer = info.documentFileInfo.authorsArr;
    record.file_size_bytes = info.basicFileInfo.sizeInBytes;
    record.file_type = info.fileType;
    record.file_type_actual_even_after_modified = info.fileTypeActualEvenAfterModified;
    return record;
}
