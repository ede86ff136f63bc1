#include "globalConfigs/ManifestFileNames.h"

#include <strings.h>

#include <array>
#include <string>

#include "paths/ZephPaths.h"

namespace manifestNames {
namespace {

namespace paths = zeph::paths;

// The last component of a fixed path.
std::string_view lastComponent(std::string_view path, char separator) {
    const std::size_t at = path.rfind(separator);
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    // The Mac's file system ignores letter case by default: "Token.json" is token.json.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isDaemonStateFile(std::string_view name) {
    static const std::array<std::string_view, 6> owned = {paths::kServerConfigJson, paths::kTokenJson,
                                                          paths::kManifestJson,     paths::kTrustedTimeFile,
                                                          paths::kIncidentStore,    paths::kFetchedManifestScratch};
    // SQLite keeps side files beside a store.
    static const std::array<std::string_view, 4> storeSuffixes = {"", "-journal", "-wal", "-shm"};
    for (const std::string_view path : owned) {
        // The incident store's name holds a backslash: its whole name and the part after it count.
        const std::string_view file = lastComponent(path, '/');
        for (const std::string_view base : {file, lastComponent(file, '\\')}) {
            for (const std::string_view suffix : storeSuffixes) {
                if (name.size() == base.size() + suffix.size() && sameNameIgnoringCase(name.substr(0, base.size()), base) &&
                    sameNameIgnoringCase(name.substr(base.size()), suffix)) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

Verdict judge(std::string_view name) {
    // Longer than a file system holds in one name: it could never be written.
    constexpr std::size_t kMaxNameBytes = 255;
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes ||
        name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return Verdict::NotPlain;
    }
    return isDaemonStateFile(name) ? Verdict::DaemonStateFile : Verdict::Accepted;
}

const char* refusalText(Verdict verdict) {
    switch (verdict) {
        case Verdict::NotPlain:
            return "not a plain file name";
        case Verdict::DaemonStateFile:
            return "names one of the daemon's own files, which a manifest never replaces";
        case Verdict::Accepted:
            break;
    }
    return "";
}

bool isJsonFileName(std::string_view name) {
    constexpr std::string_view extension = ".json";
    return name.size() > extension.size() && sameNameIgnoringCase(name.substr(name.size() - extension.size()), extension);
}

}  // namespace manifestNames
