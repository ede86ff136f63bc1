#pragma once
// One application bundle as the installed-applications upload describes it.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

struct InstalledApplication {
    std::string name;
    std::string version;
    std::string location;
    std::string architecture;
    std::string bundleIdentifier;
    std::string publisher;  // always empty
    std::string size = "0";  // KiB as decimal digits
    std::string installedDate;  // "%Y%m%d" of the bundle folder's modification time
    std::string teamIdentifier;
    std::string uninstallString;  // always empty
    std::vector<std::string> appNames;
    std::vector<std::string> publishers;

    nlohmann::json toJson() const;
};
