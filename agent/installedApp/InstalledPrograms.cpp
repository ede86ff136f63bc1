/*
 * Turns the .app bundles found on disk into the JSON list that gets uploaded. applicationFolders
 * names the places, GetAllInstalledPrograms walks them in that order, and parseAppBundle fills a
 * record from the bundle's Info.plist, folder date, disk usage, executable header and code
 * signature. collectVisible then converts the records and adds the endpoint id. A fact that cannot
 * be read does not drop the bundle; it is left empty, "0" or "unknown".
 */
#include "installedApp/InstalledPrograms.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "coreUtility/InfoPlist.h"
#include "paths/ZephPaths.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/command/CommandExecutor.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDuProgram = "/usr/bin/du";
// Applies to each bundle's run of du, not to the scan as a whole.
constexpr std::chrono::seconds kDuTimeLimit{60};
constexpr std::size_t kDuOutputCap = 64 * 1024;

std::string plistValue(const std::string& bundlePath, const std::string& key) {
    return coreUtility::infoPlistValueText(bundlePath, key);
}

// Leaves teamIdentifier empty when the lookup fails or the signature has no team; parseAppBundle
// then leaves `publishers` empty too.
void fillSigningInfo(const std::string& bundlePath, InstalledApplication& app) {
    const platform::SigningInfoLookup lookup = platform::codeSigning().staticSigningInfo(bundlePath);
    if (lookup.failedAt || !lookup.info.teamIdentifier) return;
    app.teamIdentifier = *lookup.info.teamIdentifier;
}

// Assembles the word byte by byte, so neither the host's byte order nor the pointer's alignment
// matters. Each byte is widened before the shift, because a plain unsigned char would become a
// signed int and could overflow when shifted by 24.
std::uint32_t readWord(const unsigned char* bytes, bool bigEndian) {
    if (bigEndian) {
        return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
               bytes[3];
    }
    return (std::uint32_t{bytes[3]} << 24) | (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[1]} << 8) |
           bytes[0];
}

}  // namespace

namespace installedApp {

std::string architectureOfHeader(const unsigned char* bytes, std::size_t size) {
    if (size < 4) return "unknown";
    // The magic number is read as big-endian first, and the form it appears in tells the file's
    // byte order. Bytes CF FA ED FE 0C 00 00 01 give 0xCFFAEDFE, the swapped form, so the next
    // word is read as little-endian: 0x0100000C, "arm64".
    const std::uint32_t big = readWord(bytes, true);
    // Decided by the magic number alone, so four bytes are enough and the architectures inside are
    // not listed.
    if (big == 0xCAFEBABE || big == 0xBEBAFECA) return "universal";
    bool bigEndian = false;
    if (big == 0xFEEDFACE || big == 0xFEEDFACF) {
        bigEndian = true;
    } else if (big != 0xCEFAEDFE && big != 0xCFFAEDFE) {
        return "unknown";
    }
    if (size < 8) return "unknown";
    // The 64-bit CPU types are the 32-bit ones with 0x01000000 added: 7 becomes 0x01000007 and 12
    // becomes 0x0100000C.
    switch (readWord(bytes + 4, bigEndian)) {
        case 7: return "x86";
        case 0x01000007: return "x64";
        case 12: return "arm";
        case 0x0100000C: return "arm64";
        default: return "unknown";
    }
}

bool lessByFoldedName(const std::string& left, const std::string& right) {
    // Independent of the locale. With folding "app" sorts before "Zoom" (97 < 122); without it,
    // "Z" at 90 would come first. Bytes above 127 are compared unsigned and so follow all ASCII.
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c; };
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [&fold](char a, char b) {
                                            return fold(static_cast<unsigned char>(a)) <
                                                   fold(static_cast<unsigned char>(b));
                                        });
}

}  // namespace installedApp

nlohmann::json InstalledApplication::toJson() const {
    // The bundle and team identifiers have no members of their own; they reach the backend through
    // the two arrays under "signature". Size stays a string of digits.
    return nlohmann::json{
        {"name", name},
        {"version", version},
        {"publisher", publisher},
        {"installed_date", installedDate},
        {"location", location},
        {"uninstall_str", uninstallString},
        {"arch", architecture},
        {"size", size},
        {"signature", {{"app_name", appNames}, {"publisher", publishers}}},
    };
}

std::string InstalledPrograms::getArchitecture(const std::string& executablePath) {
    if (executablePath.empty()) return "unknown";
    std::ifstream in(executablePath, std::ios::binary);
    if (!in) return "unknown";
    unsigned char header[8] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // gcount is passed on so that a file shorter than eight bytes is judged by what was really
    // read, not by the zeros behind it.
    return installedApp::architectureOfHeader(header, static_cast<std::size_t>(in.gcount()));
}

// du prints the size, a tab and the path, so "1234\t/Applications/X.app" yields "1234": the text
// from the first non-blank up to the next blank. The exit status is not consulted. A run that was
// cut off by time or output cap gives "0".
std::string InstalledPrograms::getFolderSizeKB(const std::string& path) {
    platform::ProgramRun run;
    run.argv = {kDuProgram, "-sk", path};
    run.timeLimit = kDuTimeLimit;
    run.outputCap = kDuOutputCap;
    const platform::ProgramExecution result = platform::commandExecutor().runProgram(run);
    if (!result.started || result.timedOut || result.outputCapped) return "0";
    std::string output = result.output;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    const std::size_t start = output.find_first_not_of(" \t\n");
    if (start == std::string::npos) return "0";
    const std::size_t end = output.find_first_of(" \t\n", start);
    return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string InstalledPrograms::getModificationDate(const std::string& path) {
    // stat follows symbolic links, so a linked bundle shows the date of its target.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "";
    std::tm local{};
    if (localtime_r(&info.st_mtime, &local) == nullptr) return "";
    char text[16];
    if (std::strftime(text, sizeof text, "%Y%m%d", &local) == 0) return "";
    return text;
}

InstalledApplication InstalledPrograms::parseAppBundle(const std::string& bundlePath) {
    InstalledApplication app;
    app.location = bundlePath;
    // Falls back from the display name to the bundle name and then to the folder name without its
    // extension, "Foo.app" giving "Foo".
    app.name = plistValue(bundlePath, "CFBundleDisplayName");
    if (app.name.empty()) app.name = plistValue(bundlePath, "CFBundleName");
    if (app.name.empty()) app.name = fs::path(bundlePath).stem().string();
    app.bundleIdentifier = plistValue(bundlePath, "CFBundleIdentifier");
    app.version = plistValue(bundlePath, "CFBundleShortVersionString");
    if (app.version.empty()) app.version = plistValue(bundlePath, "CFBundleVersion");
    app.publisher.clear();
    app.installedDate = getModificationDate(bundlePath);
    app.size = getFolderSizeKB(bundlePath);
    const std::string executable = plistValue(bundlePath, "CFBundleExecutable");
    const std::string executablePath = bundlePath + "/Contents/MacOS/" + executable;
    std::error_code error;
    // The test for an empty name matters: without it the path would be the MacOS folder itself,
    // which usually exists.
    app.architecture =
        !executable.empty() && fs::exists(executablePath, error) ? getArchitecture(executablePath) : "unknown";
    fillSigningInfo(bundlePath, app);
    if (!app.bundleIdentifier.empty()) app.appNames.push_back(app.bundleIdentifier);
    if (!app.teamIdentifier.empty()) app.publishers.push_back(app.teamIdentifier);
    app.uninstallString.clear();
    return app;
}

// The order decides which copy survives when two folders hold the same bundle identifier, because
// GetAllInstalledPrograms keeps the first. /Applications therefore wins over the rest.
std::vector<std::string> InstalledPrograms::applicationFolders(bool includeUser, bool includeSystem) {
    std::vector<std::string> folders{zeph::paths::resolve("/Applications")};
    if (includeSystem) {
        for (const char* folder : {"/System/Applications", "/System/Library/CoreServices", "/System/Applications/Utilities",
                                   "/Library/CoreServices/Applications", "/System/Library/CoreServices/Applications"}) {
            folders.push_back(zeph::paths::resolve(folder));
        }
    }
    if (includeUser) {
        // HOME is that of the running process, so at most one user's folder is scanned, and none
        // when it is unset. Unlike the other folders, this one is not passed through resolve.
        if (const char* home = std::getenv("HOME")) folders.push_back(std::string(home) + "/Applications");
    }
    return folders;
}

std::vector<InstalledApplication> InstalledPrograms::GetAllInstalledPrograms(bool includeUser, bool includeSystem) {
    std::vector<InstalledApplication> apps;
    std::set<std::string> identifiers;
    for (const std::string& folder : applicationFolders(includeUser, includeSystem)) {
        std::error_code error;
        if (!fs::exists(folder, error)) continue;
        fs::directory_iterator it(folder, error);
        if (error) continue;  // cannot be opened: skipped without a message
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) throw fs::filesystem_error("iterating application folder", folder, error);
            const fs::path entry = it->path();
            std::error_code kindError;
            // The extension is compared with case. is_directory follows links, so a link to a
            // bundle counts as one.
            if (entry.extension() != ".app" || !fs::is_directory(entry, kindError)) continue;
            InstalledApplication app = parseAppBundle(folder + "/" + entry.filename().string());
            // insert reports false for an identifier already seen. Bundles without an identifier
            // cannot be compared and are all kept.
            if (!app.bundleIdentifier.empty() && !identifiers.insert(app.bundleIdentifier).second) continue;
            apps.push_back(std::move(app));
        }
        // When increment fails it turns the iterator into the end iterator, so the loop stops and
        // the error shows up here. Throwing keeps a partial list from passing for a complete one.
        if (error) throw fs::filesystem_error("iterating application folder", folder, error);
    }
    // Directory order is unspecified, and the uploader hashes the finished list, so sorting stops
    // a mere change of order from looking like a new list. Names equal after folding stay in scan
    // order.
    std::stable_sort(apps.begin(), apps.end(), [](const InstalledApplication& a, const InstalledApplication& b) {
        return installedApp::lessByFoldedName(a.name, b.name);
    });
    return apps;
}

nlohmann::json InstalledPrograms::collectVisible(const std::string& endpointId, bool includeUser, bool includeSystem) {
    // Made an array explicitly, since a default json value is null and a scan without results
    // would return that.
    nlohmann::json list = nlohmann::json::array();
    for (const InstalledApplication& app : GetAllInstalledPrograms(includeUser, includeSystem)) {
        nlohmann::json object = app.toJson();
        object["endpoint"] = endpointId;
        list.push_back(std::move(object));
    }
    return list;
}
