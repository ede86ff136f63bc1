/*
 * Turns loosely shaped JSON values into typed optionals and converts instants to and from their
 * stored text. The readers take a pointer that may be null, so the result of `member` can be
 * passed straight in and an absent key ends as an absent value. `readDateTime` hands its text to
 * `parseDateTime`, which moves one position through it by way of `digits` and `take`;
 * `appendDateTime` is the way back and `formatDateTime` wraps it.
 */
#include "app/itsm/model/json_read.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace jsonRead {

const Json* readMap(const Json* value) { return value != nullptr && value->is_object() ? value : nullptr; }

const Json* readList(const Json* value) { return value != nullptr && value->is_array() ? value : nullptr; }

std::optional<std::int64_t> readInt(const Json* value) {
    if (value == nullptr) return std::nullopt;
    // The library counts unsigned numbers as integers too, so they are excluded here and get their
    // own range test below.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // 9223372036854775808 is one past the largest signed value and would not survive the cast.
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        constexpr double kLargestExact = 9007199254740992.0;  // 2^53
        // 3.0 reads as 3, while 3.5, infinities and NaN give nothing. The magnitude limit also
        // keeps the cast below within range.
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > kLargestExact) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<QString> readNonEmptyString(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // The size is passed along, so a NUL inside the text does not cut it short.
    QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::optional<bool> readBool(const Json* value) {
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

namespace {

constexpr std::size_t kMaxDateTimeLength = 64;

// Reads exactly `count` digits at `at` into `out`, moving past them.
bool digits(std::string_view text, std::size_t& at, int count, int& out) {
    // On failure neither `at` nor `out` has changed, as both are written only after the last digit
    // is accepted.
    if (at + static_cast<std::size_t>(count) > text.size()) return false;
    int number = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[at + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    at += static_cast<std::size_t>(count);
    out = number;
    return true;
}

bool take(std::string_view text, std::size_t& at, char wanted) {
    // A mismatch leaves `at` where it was, which lets the parser use this for optional separators
    // as well as required ones.
    if (at >= text.size() || text[at] != wanted) return false;
    ++at;
    return true;
}

// The UTC instant of a wall-clock time in the system zone at that date.
std::optional<Instant> fromSystemZone(std::chrono::sys_days day, std::chrono::seconds timeOfDay) {
    const std::chrono::year_month_day ymd(day);
    const QDate date(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                     static_cast<int>(static_cast<unsigned>(ymd.day())));
    const auto secs = timeOfDay.count();
    // Expects less than 24 hours: 29109 seconds split into 8, 5 and 9, that is 08:05:09. A
    // fraction is left to the caller.
    const QDateTime local(date, QTime(static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)),
                          QTimeZone::systemTimeZone());
    if (!local.isValid()) return std::nullopt;
    return Instant(std::chrono::seconds(local.toSecsSinceEpoch()));
}

}  // namespace

std::optional<Instant> parseDateTime(std::string_view text) {
    using namespace std::chrono;
    if (text.size() > kMaxDateTimeLength) return std::nullopt;
    std::size_t at = 0;
    int year = 0, month = 0, day = 0;
    if (!digits(text, at, 4, year) || !take(text, at, '-') || !digits(text, at, 2, month) || !take(text, at, '-') ||
        !digits(text, at, 2, day)) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // `ok` turns down dates such as 30 February; year 0 needs its own test because chrono accepts
    // it.
    if (year < 1 || !date.ok()) return std::nullopt;
    // A date alone means midnight in the system zone, not in UTC.
    if (at == text.size()) return fromSystemZone(sys_days(date), seconds(0));

    if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
    ++at;
    int hour = 0, minute = 0, second = 0;
    if (!digits(text, at, 2, hour) || !take(text, at, ':') || !digits(text, at, 2, minute)) return std::nullopt;
    microseconds fraction(0);
    // Seconds are optional, and a fraction is looked for only after them, so "08:05.5" is refused
    // further down.
    if (take(text, at, ':')) {
        if (!digits(text, at, 2, second)) return std::nullopt;
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            ++at;
            const std::size_t first = at;
            std::int64_t micros = 0;
            for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
                // Digits after the sixth are still stepped over, so that a zone can follow, but no
                // longer counted.
                if (at - first < 6) micros = micros * 10 + (text[at] - '0');
            }
            // A point or comma needs at least one digit after it.
            if (at == first) return std::nullopt;
            // Scales a short fraction up to microseconds: ".5" gives 5, then five more places make
            // it 500000.
            for (std::size_t kept = at - first; kept < 6; ++kept) micros *= 10;
            fraction = microseconds(micros);
        }
    }
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    // Must follow the range test above, which lets 60 through; chrono and `QTime` get 59 at most.
    if (second == 60) second = 59;  // a leap second
    const seconds timeOfDay = hours(hour) + minutes(minute) + seconds(second);

    if (at == text.size()) {
        const auto local = fromSystemZone(sys_days(date), timeOfDay);
        if (!local) return std::nullopt;
        return *local + fraction;
    }
    minutes offset(0);
    if (text[at] == 'Z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        const bool west = text[at] == '-';
        ++at;
        int offsetHours = 0, offsetMinutes = 0;
        if (!digits(text, at, 2, offsetHours)) return std::nullopt;
        if (take(text, at, ':')) {
            if (!digits(text, at, 2, offsetMinutes)) return std::nullopt;
        } else if (at < text.size()) {
            if (!digits(text, at, 2, offsetMinutes)) return std::nullopt;
        }
        // "+18:00" is 1080 minutes and passes; "+18:01" is 1081 and does not.
        if (offsetMinutes > 59 || offsetHours * 60 + offsetMinutes > 18 * 60) return std::nullopt;
        offset = minutes(offsetHours * 60 + offsetMinutes);
        if (west) offset = -offset;
    } else {
        return std::nullopt;
    }
    // Anything left over after the zone refuses the whole text.
    if (at != text.size()) return std::nullopt;
    // The offset is how far local time runs ahead of UTC, hence the subtraction: 10:00+02:00
    // becomes 08:00 UTC, and 10:00-05:00 becomes 15:00.
    return Instant(sys_days(date) + timeOfDay - offset) + fraction;
}

std::optional<Instant> readDateTime(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return parseDateTime(value->get_ref<const std::string&>());
}

namespace {

// `value` as exactly `width` decimal digits, written leftwards from `end`.
void putDigits(char* end, unsigned value, int width) {
    // Fills from the last digit to the first, so 5 at width 2 becomes "05"; digits beyond the
    // width are lost.
    for (int i = 0; i < width; ++i, value /= 10) *--end = static_cast<char>('0' + value % 10);
}

}  // namespace

void appendDateTime(std::string& out, Instant instant) {
    using namespace std::chrono;
    constexpr sys_days kFirst = year{1} / January / 1;
    constexpr sys_days kLast = year{9999} / December / 31;
    // Keeps the year to four digits, which the fixed positions below rely on. The upper limit is
    // the microsecond before the day after `kLast`.
    instant = std::clamp(instant, Instant(kFirst), Instant(kLast) + days{1} - microseconds{1});
    // `floor` rounds down before 1970 too, so the time of day is never negative.
    const sys_days day = floor<days>(instant);
    const year_month_day date(day);
    const hh_mm_ss time(instant - day);
    const auto micros = static_cast<unsigned>(time.subseconds().count());
    // Every field has a fixed width within the clamped range; written by hand, as this runs for
    // every time of every record on each state write.
    char text[32] = "0000-00-00T00:00:00.000000";
    // Each call is given the position just past its field and writes back from there, leaving the
    // template's separators untouched.
    putDigits(text + 4, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    putDigits(text + 7, static_cast<unsigned>(date.month()), 2);
    putDigits(text + 10, static_cast<unsigned>(date.day()), 2);
    putDigits(text + 13, static_cast<unsigned>(time.hours().count()), 2);
    putDigits(text + 16, static_cast<unsigned>(time.minutes().count()), 2);
    putDigits(text + 19, static_cast<unsigned>(time.seconds().count()), 2);
    putDigits(text + 26, micros, 6);
    // 123000 microseconds end after three digits, and the "Z" then overwrites the fourth; 123456
    // keeps all six.
    const std::size_t length = micros % 1000 != 0 ? 26 : 23;
    text[length] = 'Z';
    out.append(text, length + 1);
}

std::string formatDateTime(Instant instant) {
    std::string out;
    appendDateTime(out, instant);
    return out;
}

const Json* member(const Json* object, const char* key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto found = object->find(key);
    // The pointer leads into `object` itself, so it must not be used after that value is gone or
    // changed.
    return found == object->end() ? nullptr : &*found;
}

}  // namespace jsonRead
