#include "TrustedClock.h"

#include <date/date.h>
#include <date/tz.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "FileReplace.h"
#include "coreUtility/JsonFile.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/clock/Clock.h"

namespace varn {

namespace {

using nlohmann::json;

class LinuxBootClock final : public BootClock {
public:
    std::chrono::nanoseconds sinceBoot() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
};

// One "%d" conversion: blanks, an optional sign, digits. Out-of-range numbers fail rather than
// wrap, so no outside text reaches undefined arithmetic.
bool readNumber(std::string_view& rest, int& value) {
    std::size_t i = 0;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    if (i < rest.size() && rest[i] == '+') {
        ++i;
        if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) return false;
    }
    const char* first = rest.data() + i;
    const char* last = rest.data() + rest.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{}) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return true;
}

bool readLiteral(std::string_view& rest, char expected) {
    if (rest.empty() || rest.front() != expected) return false;
    rest.remove_prefix(1);
    return true;
}

// Seconds to add to the local time written in `afterT` to reach UTC.
std::int64_t zoneOffsetToUtc(std::string_view afterT) {
    if (afterT.find('Z') != std::string_view::npos) return 0;
    const auto sign = afterT.find_first_of("+-");
    if (sign == std::string_view::npos) return 0;
    std::string_view rest = afterT.substr(sign + 1);
    int hours = 0;
    int minutes = 0;
    if (readNumber(rest, hours) && readLiteral(rest, ':')) {
        if (!readNumber(rest, minutes)) minutes = 0;
    }
    const std::int64_t offset = std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60;
    return afterT[sign] == '+' ? -offset : offset;
}

bool fitsInt(std::int64_t value) { return value >= INT_MIN && value <= INT_MAX; }

// Zone abbreviations live for the process: a `tm` points at them.
const char* internedAbbreviation(const std::string& abbreviation) {
    static std::mutex mutex;
    static std::set<std::string> names;
    std::lock_guard lock(mutex);
    return names.insert(abbreviation).first->c_str();
}

// `t` broken down in the named zone through the time-zone database, never through `TZ`.
// False when the database does not know the zone or the date is beyond its calendar.
bool breakDownInZone(std::time_t t, const std::string& zoneName, std::tm& out) {
    using namespace std::chrono;
    try {
        const date::time_zone* zone = date::locate_zone(zoneName);
        const date::sys_seconds instant{seconds{t}};
        const date::sys_info info = zone->get_info(instant);
        const date::sys_seconds local = instant + info.offset;
        const date::sys_days day = date::floor<date::days>(local);
        static const date::sys_days firstDay{date::year::min() / date::January / 1};
        static const date::sys_days lastDay{date::year::max() / date::December / 31};
        if (day < firstDay || day > lastDay) return false;
        const date::year_month_day ymd{day};
        const date::hh_mm_ss<seconds> time{local - day};

        out = std::tm{};
        out.tm_year = static_cast<int>(ymd.year()) - 1900;
        out.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
        out.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
        out.tm_hour = static_cast<int>(time.hours().count());
        out.tm_min = static_cast<int>(time.minutes().count());
        out.tm_sec = static_cast<int>(time.seconds().count());
        out.tm_wday = static_cast<int>(date::weekday{day}.c_encoding());
        out.tm_yday = static_cast<int>((day - date::sys_days{ymd.year() / date::January / 1}).count());
        out.tm_isdst = info.save != minutes{0} ? 1 : 0;
        out.tm_gmtoff = static_cast<long>(info.offset.count());
        out.tm_zone = internedAbbreviation(info.abbrev);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A local JSON file, read only when it is a regular file: a folder, named pipe or device there
// counts as no file (a pipe would otherwise hang every reading of the clock), with an error line.
// A missing file or one that does not parse (a manifest caught mid-write) is passed over quietly.
bool readJsonFile(const std::string& path, const char* what, json& out) {
    coreUtility::JsonFileFailure failure;
    if (coreUtility::parseJsonFile(path, out, failure)) return true;
    struct stat info {};
    if (failure.step == coreUtility::JsonFileFailure::Step::Open && ::lstat(path.c_str(), &info) == 0) {
        LOG_ERROR(LOGGER, "{} {} not read: {}", what, path, failure.detail);
    }
    return false;
}

}  // namespace

BootClock& systemBootClock() {
    static LinuxBootClock clock;
    return clock;
}

std::optional<std::int64_t> backendTimeToUtc(const std::string& text) {
    static constexpr char kSeparators[] = {'-', '-', 'T', ':', ':'};
    std::string_view rest = text;
    int fields[6] = {};
    for (int i = 0; i < 6; ++i) {
        if (!readNumber(rest, fields[i])) return std::nullopt;
        if (i < 5 && !readLiteral(rest, kSeparators[i])) return std::nullopt;
    }
    const std::int64_t year = std::int64_t{fields[0]} - 1900;
    const std::int64_t month = std::int64_t{fields[1]} - 1;
    if (!fitsInt(year) || !fitsInt(month)) return std::nullopt;

    std::tm calendar{};
    calendar.tm_year = static_cast<int>(year);
    calendar.tm_mon = static_cast<int>(month);
    calendar.tm_mday = fields[2];
    calendar.tm_hour = fields[3];
    calendar.tm_min = fields[4];
    calendar.tm_sec = fields[5];
    const std::time_t utc = ::timegm(&calendar);
    if (utc == static_cast<std::time_t>(-1)) return std::nullopt;

    const std::string_view whole = text;
    return std::int64_t{utc} + zoneOffsetToUtc(whole.substr(whole.find('T') + 1));
}

TrustedClock& TrustedClock::getInstance() {
    static TrustedClock inst(platform::systemClock(), systemBootClock(),
                             zeph::paths::resolve(zeph::paths::kTrustedTimeFile));
    return inst;
}

TrustedClock::TrustedClock(const platform::Clock& wallClock, const BootClock& bootClock, std::string stateFilePath)
    : wallClock_(wallClock), bootClock_(bootClock), stateFilePath_(std::move(stateFilePath)) {
    loadPersisted();
}

std::int64_t TrustedClock::monoSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(bootClock_.sinceBoot()).count();
}

void TrustedClock::setManifestPath(const std::string& path) {
    std::lock_guard lock(mutex);
    manifestPath = path;
}

void TrustedClock::updateFromBackend(const std::string& currentTime, const std::string& timezone) {
    const std::optional<std::int64_t> utc = backendTimeToUtc(currentTime);
    if (!utc) return;
    const std::int64_t mono = monoSeconds();
    std::lock_guard lock(mutex);
    anchorUtc = *utc;
    anchorMono = mono;
    lastSyncMono = mono;
    if (!timezone.empty()) tz = timezone;
    anchored = true;
    // The backend is the authority, also when it steps back: one wrong far-future reply must not
    // hold every later reading at that time.
    floorUtc = anchorUtc;
    persist();
}

bool TrustedClock::refreshFromManifest(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    {
        // Recorded before parsing: a half-written manifest is not re-read until it changes again.
        std::lock_guard lock(mutex);
        if (info.st_mtime == lastManifestMtime) return false;
        lastManifestMtime = info.st_mtime;
    }

    json manifest;
    if (!readJsonFile(path, "Manifest", manifest) || !manifest.is_object()) return false;
    const auto text = [&manifest](const char* key) {
        const auto member = manifest.find(key);
        return member != manifest.end() && member->is_string() ? member->get<std::string>() : std::string();
    };
    const std::string currentTime = text("current_time");
    const std::string timezone = text("timezone");
    if (currentTime.empty()) return false;
    const std::optional<std::int64_t> utc = backendTimeToUtc(currentTime);
    if (!utc) return false;

    std::lock_guard lock(mutex);
    floorUtc = std::max(floorUtc, *utc);
    if (!timezone.empty()) tz = timezone;
    return true;
}

bool TrustedClock::autoRefreshDueLocked(std::int64_t mono) {
    if (manifestPath.empty()) return false;
    if (lastAutoRefreshMono && mono - *lastAutoRefreshMono < 2) return false;
    lastAutoRefreshMono = mono;
    return true;
}

std::time_t TrustedClock::readingLocked(std::int64_t mono) const {
    // A reading taken just before a concurrent anchoring must not count backwards.
    if (anchored) return static_cast<std::time_t>(anchorUtc + std::max<std::int64_t>(0, mono - anchorMono));
    // Before the first reply the floor keeps the machine's clock from setting times back.
    const std::int64_t wall = std::chrono::system_clock::to_time_t(wallClock_.wallNow());
    return static_cast<std::time_t>(std::max(wall, floorUtc));
}

std::time_t TrustedClock::now() {
    const std::int64_t mono = monoSeconds();
    std::unique_lock lock(mutex);
    if (autoRefreshDueLocked(mono)) {
        // The manifest is read and parsed without the mutex.
        const std::string path = manifestPath;
        lock.unlock();
        refreshFromManifest(path);
        lock.lock();
    }
    return readingLocked(mono);
}

std::time_t TrustedClock::nowLocalTm(std::tm& out) {
    const std::time_t t = now();
    std::string zone;
    {
        std::lock_guard lock(mutex);
        zone = tz;
    }
    if (!zone.empty() && breakDownInZone(t, zone, out)) return t;
    out = std::tm{};
    ::localtime_r(&t, &out);
    return t;
}

int TrustedClock::trustLevel() {
    const std::int64_t mono = monoSeconds();
    std::lock_guard lock(mutex);
    if (!anchored) return 2;
    return mono - lastSyncMono > 180 ? 1 : 0;
}

void TrustedClock::persist() {
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::path(stateFilePath_).parent_path(), error)) return;
    const json state = {{"trusted_utc", anchorUtc}, {"tz", tz}};
    // The whole file or nothing: a reply arrives every few seconds and a torn write would cost the
    // next process its floor.
    std::string ignored;
    fileReplace::replaceFileContent(stateFilePath_, state.dump(-1, ' ', false, json::error_handler_t::replace), ignored,
                                    0644);
}

void TrustedClock::loadPersisted() {
    json state;
    if (!readJsonFile(stateFilePath_, "Trusted-time state file", state) || !state.is_object()) return;
    std::lock_guard lock(mutex);
    const auto trusted = state.find("trusted_utc");
    if (trusted != state.end()) {
        const bool fits = trusted->is_number_integer() &&
                          !(trusted->is_number_unsigned() && trusted->get<std::uint64_t>() > INT64_MAX);
        if (!fits) return;
        floorUtc = trusted->get<std::int64_t>();
    }
    const auto zone = state.find("tz");
    if (tz.empty() && zone != state.end() && zone->is_string()) tz = zone->get<std::string>();
}

}  // namespace varn
