#pragma once
// The application bundles of the machine's application folders (one level deep, under the path
// root), de-duplicated by bundle identifier and sorted by name without regard to ASCII case.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "installedApp/InstalledApplication.h"

class InstalledPrograms {
public:
    // One JSON object per application, each with "endpoint" set to `endpointId`.
    static nlohmann::json collectVisible(const std::string& endpointId, bool includeUser, bool includeSystem);
    // Throws std::filesystem::filesystem_error when a folder's iteration fails.
    static std::vector<InstalledApplication> GetAllInstalledPrograms(bool includeUser, bool includeSystem);
    static InstalledApplication parseAppBundle(const std::string& bundlePath);

    // "universal", "x86", "x64", "arm", "arm64" or "unknown", from the file's first eight bytes.
    static std::string getArchitecture(const std::string& executablePath);
    // The bundle's disk usage in KiB as `du -sk` reports it; "0" when unknown.
    static std::string getFolderSizeKB(const std::string& path);
    // The folder's own modification time, local, "%Y%m%d"; "" when it cannot be read.
    static std::string getModificationDate(const std::string& path);

    // The folders scanned, in order, as places on disk.
    static std::vector<std::string> applicationFolders(bool includeUser, bool includeSystem);
};

namespace installedApp {
// The label of a Mach-O file's first eight bytes.
std::string architectureOfHeader(const unsigned char* bytes, std::size_t size);
// ASCII letters folded to lower case, compared as unsigned bytes.
bool lessByFoldedName(const std::string& left, const std::string& right);
}  // namespace installedApp
