// The daemon's file-DLP singletons and how they are joined: the label store, the scanner and the
// access cache. The cache's misses reach the scanner and the store through AccessCacheServices, and
// the store tells the cache of every row it commits; neither class knows the other's instance.
//
// Order of making, and so of unmaking at exit: the store, the cache, then the scanner, whose
// destructor stops the scanning thread before the cache and the store go.

#include "ConfigManager.h"
#include "dlp/AppFileAccessCacheManager.h"
#include "dlp/FileLabelDB.h"
#include "dlp/FileMonitor.h"
#include "dlp/SkipPathManager.h"

AppFileAccessCacheManager& AppFileAccessCacheManager::getInstance() {
    static AppFileAccessCacheManager& manager = []() -> AppFileAccessCacheManager& {
        FileLabelDB& store = FileLabelDB::getInstance();
        static AppFileAccessCacheManager made(AccessCacheServices{
            [](const std::string& path) { return FileMonitor::getInstance().skipSystemPath(path); },
            [](std::int64_t sizeBytes, std::string& reason) {
                return FileMonitor::getInstance().isSizeWithinWindow(sizeBytes, reason);
            },
            [&store](const std::string& path) { return store.committedLabel(path); },
            [](const std::string& path, ScanType type) { FileMonitor::getInstance().requestScan(path, type); },
            [] { return FileMonitor::getInstance().monotonicMillis(); },
            [&store](const std::string& path, const dlp::FileIdentity& file) { return store.followSameFile(path, file); },
            [&store](const std::string& path, const dlp::FileIdentity& file) { store.noteFileSeen(path, file); },
            [&store](const std::string& path) { return store.committedIdentity(path); },
        });
        store.setCommitListener([](const std::string& path, DataLabel label, const dlp::FileIdentity& file) {
            made.storeCommitted(path, label, file);
        });
        return made;
    }();
    return manager;
}

FileMonitor& FileMonitor::getInstance() {
    // Everything the scanner uses is made first, so it is destroyed after the scanner has stopped.
    auto& store = FileLabelDB::getInstance();
    auto& config = ConfigManager::getInstance();
    SkipPathManager::instance();
    auto& clock = platform::systemClock();
    AppFileAccessCacheManager::getInstance();
    static FileMonitor monitor(clock, store, config);
    return monitor;
}
