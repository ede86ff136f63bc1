#include "Zeph/StartupHelpers.h"

#include <cstdio>
#include <cstdlib>

#include "EndpointSecurity/EndpointSecurityClient.h"
#include "log.h"
#include "paths/SystemVersion.h"
#include "paths/ZephPaths.h"

void free_message(es_message_t* message) { es_release_message(message); }

void print_usage(const char* programName) {
    std::printf("Usage: %s (serial | asynchronous) (verbose)\n", programName);
    std::printf("Arguments:\n");
    std::printf("\tserial\t\tUse serial message handler\n");
    std::printf("\tasynchronous\tUse asynchronous message handler\n");
    std::printf("\tverbose\t\tTurns on verbose logging\n");
}

void sig_handler(int) {
    LOG_INFO(LOGGER, "Tidying Up");
    if (es_client_t* client = _gclient.load()) es_unsubscribe_all(client);
    deleteEndpointSecurityClient();
    LOG_INFO(LOGGER, "Exiting");
    std::exit(0);
}

std::string macOSReleaseName(std::string_view productVersion) {
    struct Release {
        std::string_view prefix;
        std::string_view name;
    };
    static constexpr Release kReleases[] = {
        {"14", "Sonoma"},     {"13", "Ventura"}, {"12", "Monterey"},     {"11", "Big Sur"},
        {"10.15", "Catalina"}, {"10.14", "Mojave"}, {"10.13", "High Sierra"},
    };
    for (const Release& release : kReleases) {
        if (productVersion.substr(0, release.prefix.size()) == release.prefix) return std::string(release.name);
    }
    return "Unknown";
}

std::string getMacOSVersion() {
    const std::string version = zeph::systemVersion::value(zeph::systemVersion::readPlist(zeph::paths::resolve(zeph::paths::kSystemVersionPlist)), "ProductVersion");
    if (version.empty()) return "Unknown";
    return version + " " + macOSReleaseName(version);
}

std::string get_macos_version() {
    const std::string plist = zeph::systemVersion::readPlist(zeph::paths::resolve(zeph::paths::kSystemVersionPlist));
    const std::string name = zeph::systemVersion::value(plist, "ProductName");
    const std::string version = zeph::systemVersion::value(plist, "ProductVersion");
    const std::string build = zeph::systemVersion::value(plist, "ProductBuildVersion");

    int parts[3] = {0, 0, 0};
    std::sscanf(version.c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
    return name + " " + std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) +
           " (" + version + " Build " + build + ")";
}
