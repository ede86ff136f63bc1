/*
 * Owns a libmagic handle from construction to destruction; a failed setup leaves the handle null
 * and its reason in initError_, which each getMimeDesc call then reports.
 */
#include "dlp/FileActualTypeExtractor.h"

namespace qorv {

FileActualTypeExtractor& FileActualTypeExtractor::getInstance() {
    static FileActualTypeExtractor extractor;
    return extractor;
}

FileActualTypeExtractor::FileActualTypeExtractor(const std::string& databasePath) {
    cookie_ = ::magic_open(MAGIC_MIME_TYPE);
    if (cookie_ == nullptr) {
        initError_ = "magic_open Failed to initialize libmagic for file description.";
        return;
    }
    // Closing and nulling the handle here gives both kinds of setup failure the same state, and
    // keeps the destructor from closing it twice.
    if (::magic_load(cookie_, databasePath.c_str()) != 0) {
        initError_ = "Failed to load magic database for file description.";
        ::magic_close(cookie_);
        cookie_ = nullptr;
    }
}

FileActualTypeExtractor::~FileActualTypeExtractor() {
    if (cookie_ != nullptr) ::magic_close(cookie_);
}

bool FileActualTypeExtractor::getMimeDesc(const std::string& path, std::string& mime, std::string& error) {
    if (cookie_ == nullptr) {
        error = initError_;
        return false;
    }
    std::lock_guard lock(mutex_);
    const char* answer = ::magic_file(cookie_, path.c_str());
    if (answer == nullptr) {
        error = "magic_file retunred null";
        return false;
    }
    // libmagic owns the returned text and may overwrite it on the next call, so it is copied while
    // the lock is held.
    mime = answer;
    return true;
}

}  // namespace qorv
