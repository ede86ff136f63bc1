#include "ConfigManager.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "FileReplace.h"
#include "coreUtility/JsonFile.h"

namespace {

using json = nlohmann::json;

// Replaces `path` with `text` in one step: readers see the old file or the new one, never a
// half-written one. The new file keeps the old one's permissions (0644 for a new file).
bool replaceFile(const std::string& path, const std::string& text) {
    struct stat existing {};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    std::string ignored;
    return fileReplace::replaceFileContent(path, text, ignored, mode);
}

}  // namespace

ConfigManager& ConfigManager::getInstance() {
    static ConfigManager instance;
    return instance;
}

void ConfigManager::setConfigPath(const std::string& path) {
    std::unique_lock lock(mutex_);
    configPath = path;
}

std::string ConfigManager::getConfigPath() const {
    std::shared_lock lock(mutex_);
    return configPath;
}

bool ConfigManager::loadConfig(std::string& error) {
    const std::string path = getConfigPath();
    // db.json comes from the backend: read as a regular file only, through the bounded reader.
    json document;
    coreUtility::JsonFileFailure failure;
    if (!coreUtility::parseJsonFile(path, document, failure)) {
        error = failure.step == coreUtility::JsonFileFailure::Step::Open ? "Failed to open config file: " + path
                                                                         : "JSON parse error: " + failure.detail;
        return false;
    }

    std::unique_lock lock(mutex_);
    try {
        if (!document.is_object()) return true;
        const auto prescan = document.find("prescan");
        if (prescan == document.end() || !prescan->is_object()) return true;
        if (const auto enabled = prescan->find("enabled"); enabled != prescan->end()) {
            prescanEnabled = enabled->get<bool>();
        }
        const auto fileSize = prescan->find("file_size");
        if (fileSize != prescan->end() && fileSize->is_object()) {
            if (const auto min = fileSize->find("min_kb"); min != fileSize->end()) minKb = min->get<std::uint64_t>();
            if (const auto max = fileSize->find("max_mb"); max != fileSize->end()) maxMb = max->get<std::uint64_t>();
        }
    } catch (const json::exception& e) {
        error = std::string("Config parsing error: ") + e.what();
        return false;
    }
    return true;
}

bool ConfigManager::saveConfig(std::string& error) {
    const std::string path = getConfigPath();
    json document = json::object();
    if (coreUtility::JsonFileFailure failure; !coreUtility::parseJsonFile(path, document, failure) && !failure.missing) {
        error = "JSON parse error while reading: " + failure.detail;
        return false;
    }

    std::string serialised;
    try {
        {
            std::shared_lock lock(mutex_);
            document["prescan"]["enabled"] = prescanEnabled;
        }
        serialised = document.dump(4);
    } catch (const json::exception& e) {
        // A document that is not an object (or holds text that is not UTF-8) cannot take the member.
        error = std::string("JSON write error: ") + e.what();
        return false;
    }
    if (!replaceFile(path, serialised)) {
        error = "Failed to open config file for writing: " + path;
        return false;
    }
    return true;
}

bool ConfigManager::isPrescanEnabled() const {
    std::shared_lock lock(mutex_);
    return prescanEnabled;
}

void ConfigManager::setPrescanEnabled(bool flag) {
    std::unique_lock lock(mutex_);
    prescanEnabled = flag;
}

std::pair<std::uint64_t, std::uint64_t> ConfigManager::getFileSizeConfig() const {
    std::shared_lock lock(mutex_);
    return {minKb, maxMb};
}

bool ConfigManager::updateFileSize(std::uint64_t newMinKb, std::uint64_t newMaxMb, std::string& error) {
    std::unique_lock lock(mutex_);
    // maxMb * 1024 would wrap for huge values; such a window holds any minKb.
    const bool maxFitsInKb = newMaxMb <= std::numeric_limits<std::uint64_t>::max() / 1024;
    if (maxFitsInKb && newMinKb > newMaxMb * 1024) {
        error = "Invalid file size config: min_kb > max_mb";
        return false;
    }
    minKb = newMinKb;
    maxMb = newMaxMb;
    return true;
}
