#pragma once
// The daemon's DLP pre-scan settings: the `prescan` part of db.json (whether the initial pre-scan
// still has to run, and the size window of files worth classifying). Any thread may ask; the DLP
// scanner loads the file and writes the finished state back, so the walk is not repeated after a
// restart. Failures come back as the result and an error text; nothing is logged here.

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <utility>

class ConfigManager {
public:
    static ConfigManager& getInstance();

    ConfigManager() = default;  // the defaults: pre-scan pending, 1 KiB .. 10 MiB
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    void setConfigPath(const std::string& path);
    std::string getConfigPath() const;

    // Reads `prescan` from the file. A missing section or key keeps what is set; a member of the
    // wrong type ends the reading there (the values read before it stay set).
    bool loadConfig(std::string& error);

    // Writes `prescan.enabled` into the file, keeping every other member. The file is replaced
    // as a whole (temporary file, then rename), so a failed write leaves the old one intact.
    bool saveConfig(std::string& error);

    bool isPrescanEnabled() const;
    void setPrescanEnabled(bool flag);  // the file is not written

    // (minKb, maxMb)
    std::pair<std::uint64_t, std::uint64_t> getFileSizeConfig() const;
    // Refused when minKb exceeds maxMb expressed in KiB; the file is not written.
    bool updateFileSize(std::uint64_t minKb, std::uint64_t maxMb, std::string& error);

private:
    bool prescanEnabled = true;
    std::uint64_t minKb = 1;
    std::uint64_t maxMb = 10;
    mutable std::shared_mutex mutex_;
    std::string configPath;
};
