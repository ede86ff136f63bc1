/*
 * Lists application bundles, compares their names and versions with a stored baseline and turns
 * the differences into events. `collect` gathers the entries, loads the baseline and appends
 * either every application or just the changes, then keeps the new baseline in `pending_`.
 * `commitState` writes that to disk, so it must follow the `collect` whose events it confirms. The
 * free functions in `packages` read the file system and bring names and versions into the form
 * both sides of the comparison use.
 */
#include "packagesInfo/PackageCollector.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <unordered_set>

#include "FileReplace.h"
#include "coreUtility/InfoPlist.h"
#include "coreUtility/JsonFile.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace fs = std::filesystem;

namespace packages {

std::uint32_t parseArch(const std::string& text) {
    std::string lower = text;
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 0x7F would be as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "amd64" || lower == "x86_64" || lower == "x64") return 2;
    if (lower == "i386" || lower == "i486" || lower == "i586" || lower == "i686" || lower == "x86") return 1;
    return 0;
}

void scanAppsDir(const std::string& folder, std::vector<std::string>& bundles) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    // A failed step ends the loop, and the bundles found until then are kept. Trouble with a
    // single entry goes to `entryError` instead, so it skips just that entry.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code entryError;
        const fs::path& path = it->path();
        if (path.extension() == ".app" && it->is_directory(entryError) && !entryError) bundles.push_back(path.string());
    }
}

std::optional<std::map<std::string, std::string>> loadInfoPlist(const std::string& bundlePath) {
    std::map<std::string, std::string> strings;
    if (!coreUtility::readInfoPlistStrings(bundlePath, strings)) return std::nullopt;
    return strings;
}

std::string plistString(const std::optional<std::map<std::string, std::string>>& plist, const std::string& key) {
    // An absent list and a missing key both give an empty string, so a caller's chain of fallbacks
    // treats them alike.
    if (!plist) return {};
    const auto found = plist->find(key);
    return found == plist->end() ? std::string() : found->second;
}

std::string mtimeIso8601(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    std::tm utc{};
    // The time is broken down in UTC because the format ends in a literal Z; a modification time
    // of 0 gives "1970-01-01T00:00:00Z".
    if (!::gmtime_r(&info.st_mtime, &utc)) return {};
    std::array<char, 32> text{};
    if (std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return {};
    return text.data();
}

std::uint64_t bundleSizeKb(const std::string& path) {
    std::uint64_t bytes = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
    // If the walk fails partway, the loop ends and the sum so far is the result. Files whose size
    // cannot be read add nothing.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entryError;
        if (it->is_regular_file(entryError) && !entryError) {
            const std::uintmax_t size = it->file_size(entryError);
            if (!entryError) bytes += size;
        }
    }
    // The division comes after the sum, so small files are not rounded away one by one: three
    // files of 500 bytes give 1500 / 1024 = 1, while a bundle of 1023 bytes gives 0.
    return bytes / 1024;
}

std::string baselineField(std::string text) {
    for (char& c : text) {
        // Each character is replaced by exactly one blank, so the length stays the same and CR LF
        // becomes two blanks.
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

}  // namespace packages

namespace {

constexpr const char* kTag = "EDR";
// Stands in the name column of the baseline, on the line that holds the time of the last full
// send.
constexpr std::string_view kResyncKey = "__last_full_resync_ms__";
// Longer lines are skipped when the baseline is loaded.
constexpr std::size_t kMaxBaselineLine = 64 * 1024;
constexpr std::size_t kMaxBaselineBytes = 64u << 20;

}  // namespace

PackageCollector::PackageCollector() : PackageCollector(Options{}) {}

// `clock_` is initialised from `options_`, not from the moved-from parameter, which relies on
// `options_` being declared first in the class. It is a reference, so a clock passed in must
// outlive the collector.
PackageCollector::PackageCollector(Options options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : platform::systemClock()) {
    if (options_.appFolders.empty()) options_.appFolders = defaultAppFolders();
    if (options_.baselinePath.empty()) options_.baselinePath = zeph::paths::resolve(kBaselinePath);
}

std::vector<std::string> PackageCollector::defaultAppFolders() {
    std::vector<std::string> folders;
    for (const std::string_view fixed :
         {"/Applications", "/System/Applications", "/System/Applications/Utilities", "/Applications/Utilities"}) {
        folders.push_back(zeph::paths::resolve(fixed));
    }
    // An empty HOME is left out because it would yield plain "/Applications", outside the root
    // prefix.
    if (const char* home = std::getenv("HOME"); home && *home) folders.push_back(std::string(home) + "/Applications");
    return folders;
}

bool PackageCollector::collectRpm(std::vector<PkgEntry>&) const { return false; }

// Appends to `entries` without clearing it, so the result is also true when the caller passed a
// list that already held something.
bool PackageCollector::collectDpkg(std::vector<PkgEntry>& entries) const {
    std::vector<std::string> bundles;
    bundles.reserve(256);
    for (const std::string& folder : options_.appFolders) packages::scanAppsDir(folder, bundles);
    // std::unique drops only neighbouring duplicates, hence the sort; a folder listed twice then
    // yields each bundle once. The order also decides which of two bundles with the same name
    // comes last, and `collect` stores that one's version.
    std::sort(bundles.begin(), bundles.end());
    bundles.erase(std::unique(bundles.begin(), bundles.end()), bundles.end());
    for (const std::string& bundle : bundles) {
        std::error_code error;
        // The list only has to exist. If it cannot be parsed, the bundle still gives an entry:
        // "Notes.app" becomes "Notes" with an empty version.
        if (!fs::exists(fs::path(bundle) / "Contents" / "Info.plist", error)) continue;
        const auto plist = packages::loadInfoPlist(bundle);
        PkgEntry entry;
        entry.source = "macapp";
        entry.name = packages::plistString(plist, "CFBundleName");
        if (entry.name.empty()) entry.name = packages::plistString(plist, "CFBundleDisplayName");
        if (entry.name.empty()) entry.name = fs::path(bundle).stem().string();
        entry.version = packages::plistString(plist, "CFBundleShortVersionString");
        if (entry.version.empty()) entry.version = packages::plistString(plist, "CFBundleVersion");
        entry.identifier = packages::plistString(plist, "CFBundleIdentifier");
        if (entry.name.empty()) continue;
        // The modification time of the bundle folder serves as the install date.
        entry.installDate = packages::mtimeIso8601(bundle);
        entry.sizeKb = packages::bundleSizeKb(bundle);
        entries.push_back(std::move(entry));
    }
    return !entries.empty();
}

// `collect` passes 1 for an install, 2 for a removal and 3 for an update as the event type.
void PackageCollector::buildEvent(const PkgEntry& entry, std::int64_t nowMs, int eventType, Edr::Event& event) {
    event.category = 5;
    event.header.time_unix_ms = nowMs;
    Edr::Package::Details details;
    details.eventType = static_cast<Edr::Package::PackageEventType>(eventType);
    details.name = entry.name;
    details.programInfo.displayName = entry.name;
    details.programInfo.version = entry.version;
    details.programInfo.publisher = entry.publisher;
    details.programInfo.architecture = packages::parseArch(entry.architecture);
    // A size of 0 is sent as empty text, not "0 KB"; that covers removals, whose size is no longer
    // known, and bundles under 1024 bytes.
    details.programInfo.size = entry.sizeKb == 0 ? std::string() : std::to_string(entry.sizeKb) + " KB";
    details.programInfo.installedOn = entry.installDate;
    details.programInfo.installLocation.clear();
    event.payload = std::move(details);
}

// Both outputs are reset first, so a failed read leaves an empty map and time 0. True means the
// file was read, even if no line in it was usable.
bool PackageCollector::loadBaseline(std::unordered_map<std::string, std::string>& versions,
                                    std::int64_t& lastFullMs) const {
    versions.clear();
    lastFullMs = 0;
    std::string text;
    std::string error;
    if (!coreUtility::readRegularFile(options_.baselinePath, kMaxBaselineBytes, text, error)) return false;
    std::string_view rest = text;
    bool timeSeen = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // Without a final newline `end` is npos, and substr then takes the whole rest, so the last
        // line still counts.
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty() || line.size() > kMaxBaselineLine) continue;
        // The first TAB separates name from version; a line without one is skipped.
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, tab);
        const std::string_view value = line.substr(tab + 1);
        if (key == kResyncKey) {
            // The first time line decides. `saveBaseline` writes it at the top, so an application
            // that bears this name cannot replace the time.
            if (timeSeen) continue;
            timeSeen = true;
            std::int64_t parsed = 0;
            const auto [stop, failure] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            // The number must fill the whole value: "123abc" parses as 123 but stops early, so it
            // is refused and the time stays 0.
            if (failure == std::errc() && stop == value.data() + value.size()) {
                lastFullMs = parsed;
            } else {
                LOG_WARN(LOGGER, "[Tag: {}] PackageCollector: baseline time is not a number; sending every app again",
                         kTag);
            }
            continue;
        }
        // emplace keeps the first version when a name is repeated.
        versions.emplace(std::string(key), std::string(value));
    }
    return true;
}

// Names and versions are written as given, so the caller must have passed them through
// `baselineField`; a TAB or newline left in would change how the line is read back.
bool PackageCollector::saveBaseline(const std::map<std::string, std::string>& versions, std::int64_t lastFullMs) const {
    std::string content;
    content += kResyncKey;
    content += '\t';
    content += std::to_string(lastFullMs);
    content += '\n';
    for (const auto& [name, version] : versions) {
        content += name;
        content += '\t';
        content += version;
        content += '\n';
    }
    std::string error;
    if (!fileReplace::replaceFileContent(options_.baselinePath, content, error)) {
        LOG_ERROR(LOGGER, "[Tag: {}] PackageCollector: cannot write baseline {}: {}", kTag, options_.baselinePath, error);
        return false;
    }
    return true;
}

bool PackageCollector::collect(std::vector<Edr::Event>& events, std::string& error) {
    try {
        // Drops what an earlier pass left uncommitted, so `commitState` can only store the result
        // of this one.
        pending_.reset();
        LOG_INFO(LOGGER, "[Tag: {}] PackageCollector: enumerating installed macOS app bundles", kTag);
        std::vector<PkgEntry> entries;
        entries.reserve(512);
        if (!collectDpkg(entries)) {
            LOG_WARN(LOGGER, "[Tag: {}] PackageCollector: app enumeration returned no entries", kTag);
        }
        // Stopping here keeps an empty listing, such as from unreadable folders, from being
        // reported as the removal of every stored application. `pending_` stays empty, so the
        // baseline is not touched.
        if (entries.empty()) {
            LOG_WARN(LOGGER, "[Tag: {}] PackageCollector: no apps enumerated; skipping", kTag);
            return true;
        }
        const std::int64_t nowMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch()).count();

        // Compared in the baseline's form; a later entry of one name replaces an earlier one.
        Baseline next;
        std::unordered_set<std::string> current;
        for (const PkgEntry& entry : entries) {
            const std::string key = packages::baselineField(entry.name);
            next.versions[key] = packages::baselineField(entry.version);
            current.insert(key);
        }

        std::unordered_map<std::string, std::string> stored;
        std::int64_t lastFullMs = 0;
        const bool opened = loadBaseline(stored, lastFullMs);
        // A baseline that was read but holds no applications counts as a first run too.
        const bool firstRun = !opened || stored.empty();
        // With the default interval of 86,400,000 ms, a last full send at 1,000 makes the next one
        // due at 86,401,000.
        const bool resendDue = nowMs - lastFullMs >= options_.fullResendIntervalMs;

        std::size_t installs = 0;
        std::size_t updates = 0;
        std::size_t removals = 0;
        const std::size_t before = events.size();
        const auto append = [&](const PkgEntry& entry, int type) {
            Edr::Event event;
            buildEvent(entry, nowMs, type, event);
            events.push_back(std::move(event));
        };
        if (firstRun || resendDue) {
            for (const PkgEntry& entry : entries) append(entry, 1);
            installs = entries.size();
            next.lastFullMs = nowMs;
            LOG_INFO(LOGGER, "[Tag: {}] PackageCollector: {} send of {} apps ({})", kTag,
                     firstRun ? "baseline" : "resync", entries.size(), firstRun ? "first run" : "24h interval");
        } else {
            // The old time is carried over, so a pass that sends only changes does not postpone
            // the next full send.
            next.lastFullMs = lastFullMs;
            for (const PkgEntry& entry : entries) {
                // The lookup uses the stored form: a name with a TAB is stored with a blank, and
                // searching for the raw name would report it as a new install on each pass.
                const auto found = stored.find(packages::baselineField(entry.name));
                if (found == stored.end()) {
                    append(entry, 1);
                    ++installs;
                } else if (found->second != packages::baselineField(entry.version)) {
                    append(entry, 3);
                    ++updates;
                }
            }
            for (const auto& [name, version] : stored) {
                if (current.contains(name)) continue;
                // The baseline holds just name and version, so the other fields of a removal stay
                // empty.
                PkgEntry gone;
                gone.name = name;
                gone.version = version;
                append(gone, 2);
                ++removals;
            }
        }
        // A pass without changes stages nothing, and `commitState` then leaves the file alone. A
        // full send always stages, because its new time must be stored.
        if (firstRun || resendDue || events.size() > before) pending_ = std::move(next);
        LOG_INFO(LOGGER, "[Tag: {}] PackageCollector: {} apps; emitted {} install / {} update / {} uninstall", kTag,
                 entries.size(), installs, updates, removals);
        return true;
    } catch (const std::exception& e) {
        // Without a staged baseline `commitState` does nothing, so the failed pass is not recorded
        // as reported. Events appended before the exception stay in `events`.
        pending_.reset();
        error = e.what();
        LOG_ERROR(LOGGER, "[Tag: {}] PackageCollector::collect exception: {}", kTag, error);
        return false;
    }
}

// Does nothing unless the last `collect` staged a baseline; a staged one is used for a single
// write attempt and then dropped.
void PackageCollector::commitState() {
    if (!pending_) return;
    try {
        saveBaseline(pending_->versions, pending_->lastFullMs);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "[Tag: {}] PackageCollector: cannot write baseline: {}", kTag, e.what());
    }
    pending_.reset();
}
