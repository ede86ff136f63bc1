/*
 * Implements stateless helpers for action words, dates, text search, length conditions and shell
 * commands. Length conditions take one of two paths: a range is split at its dash, anything else
 * is separated into operator and number, and both end in the same strict number parser. Failures
 * come back as false, -1, an empty string or ACTION_NONE, depending on the helper.
 */
#include "coreUtility/BaseUtility.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "coreUtility/ActionWords.h"
#include "coreUtility/ExceptionText.h"
#include "coreUtility/JsonFile.h"
#include "platform/command/CommandExecutor.h"

namespace {

// Trims spaces, then requires digits to the very end: " 12 " gives 12, while "12x", "-1", an empty
// text or a value beyond 64 bits gives false.
bool parseNumber(std::string_view text, std::uint64_t& number) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

ACTION_TO_APPLY BaseUtility::parseActionStr(std::string action) {
    try {
        return coreUtility::detail::actionForWord(action);
    } catch (const std::exception&) {
        return ACTION_NONE;
    }
}

bool BaseUtility::dateToStdTimeT(std::string date, std::time_t* time) {
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    if (time == nullptr || std::sscanf(date.c_str(), "%u-%u-%u", &year, &month, &day) != 3) return false;
    // The upper bound on the year keeps it inside the calendar's int; beyond it the year wraps.
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1200 || year > INT_MAX) return false;

    std::tm calendar{};
    // tm counts years from 1900 and months from 0, so 2024-03-05 is stored as 124, 2, 5. mktime
    // normalises excess days: 2024-02-30 becomes 1 March.
    calendar.tm_year = static_cast<int>(year) - 1900;
    calendar.tm_mon = static_cast<int>(month) - 1;
    calendar.tm_mday = static_cast<int>(day);
    // Fixes the reading to standard time instead of letting mktime decide; on a date with one-hour
    // daylight saving the local clock shows 01:00 for the result.
    calendar.tm_isdst = 0;
    *time = std::mktime(&calendar);
    return true;
}

std::uint64_t BaseUtility::getCurrentTime() {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

int BaseUtility::findSubstrCaseInsensitive(const std::string& text, const std::string& pattern,
                                           const std::locale& locale) {
    // The comparison goes char by char, so the returned position counts bytes, and the letters of
    // a multi-byte encoding are not folded as whole characters.
    const auto found = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(), my_equal<char>(locale));
    if (found == text.end()) return -1;
    return static_cast<int>(found - text.begin());
}

bool BaseUtility::getJsonFromFile(const std::string& path, nlohmann::json& json, std::string& error) {
    coreUtility::JsonFileFailure failure;
    if (coreUtility::parseJsonFile(path, json, failure)) return true;
    error = failure.step == coreUtility::JsonFileFailure::Step::Open
                ? "Couldn't open the file [" + path + "] for reading! ERROR: [" + failure.detail + "]"
                : ZEPH_EXCEPTION_TEXT(failure.detail);
    return false;
}

bool BaseUtility::compareLength(std::uint64_t length, const std::string& condition) {
    // Any dash selects the range form, bounds included: "10-20" accepts 10 and 20. "-5" fails on
    // its empty lower half, "5-10-15" on its upper half "10-15", and "20-10" matches no length.
    if (const std::size_t dash = condition.find('-'); dash != std::string::npos) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        const std::string_view whole = condition;
        return parseNumber(whole.substr(0, dash), low) && parseNumber(whole.substr(dash + 1), high) && low <= length &&
               length <= high;
    }
    std::string op;
    std::uint64_t number = 0;
    if (!extractOperatorAndNum(condition, op, number)) return false;
    // The operator must match exactly: ">=100" splits into ">=" and 100 and accepts 100, whereas
    // "> 10" yields an operator with a trailing space and gives false.
    if (op.empty() || op == "==") return length == number;
    if (op == "<") return length < number;
    if (op == ">") return length > number;
    if (op == "<=") return length <= number;
    if (op == ">=") return length >= number;
    return false;
}

bool BaseUtility::extractOperatorAndNum(const std::string& condition, std::string& op, std::uint64_t& number) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto firstDigit = std::find_if(condition.begin(), condition.end(), isDigit);
    // Written before the number is parsed, so `op` changes even on failure; without digits it
    // receives the whole text.
    op.assign(condition.begin(), firstDigit);
    std::string digits;
    // Non-digits after the first digit are dropped, not treated as an end: "<1,000" gives "<" and
    // 1000.
    std::copy_if(firstDigit, condition.end(), std::back_inserter(digits), isDigit);
    return parseNumber(digits, number);
}

bool BaseUtility::isRegexPattern(const std::string& text) {
    return text.find_first_of("$()*+?[\\]^{|}") != std::string::npos;
}

std::string BaseUtility::timetToString(std::time_t time) {
    std::tm local{};
    // localtime_r fills the caller's own buffer, so concurrent calls don't share a result. It
    // fails when the year can't be represented, which gives an empty string.
    if (localtime_r(&time, &local) == nullptr) return {};
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%F %T", &local);
    return std::string(text, length);
}

bool BaseUtility::exec(const std::string& command, std::string& output, std::string& error) {
    // Cleared so that a failed start which sets no errno isn't reported with a stale reason.
    errno = 0;
    platform::CommandExecution execution = platform::commandExecutor().run(command);
    if (!execution.started) {
        // Saved first, since building the message allocates and may change errno.
        const int reason = errno;
        error = "ERROR: couldn't open _popen! Command: [" + command + "], ERROR: [" + std::strerror(reason) + "]";
        return false;
    }
    output = std::move(execution.output);
    return true;
}

void BaseUtility::ReplaceStringInPlace(std::string& subject, const std::string& search, const std::string& replace) {
    if (search.empty()) return;  // an empty search matches everywhere and would never end
    std::size_t at = 0;
    while ((at = subject.find(search, at)) != std::string::npos) {
        subject.replace(at, search.size(), replace);
        // Skips the inserted text; otherwise replacing "a" with "aa" would keep finding its own
        // output and never end.
        at += replace.size();
    }
}

std::string BaseUtility::getUserName() { return "USERNAME"; }

std::string BaseUtility::getLogFilePath() { return "USERNAME"; }
