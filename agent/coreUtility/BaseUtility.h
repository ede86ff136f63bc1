#pragma once
// Stateless helpers of the policy engines and the device rules. The class carries no data: every
// operation is static, so callers may use a local instance or the class name alike.

#include <cstdint>
#include <ctime>
#include <locale>
#include <string>

#include <nlohmann/json.hpp>

#include "coreUtility/ActionToApply.h"

class BaseUtility {
public:
    // Characters equal when their upper-case forms under the locale are.
    template <typename charT>
    struct my_equal {
        explicit my_equal(const std::locale& locale) : locale_(locale) {}
        bool operator()(charT a, charT b) const { return std::toupper(a, locale_) == std::toupper(b, locale_); }

    private:
        const std::locale& locale_;
    };

    // The same mapping as coreUtility::parseActionStr; an exception gives ACTION_NONE silently.
    static ACTION_TO_APPLY parseActionStr(std::string action);

    // "year-month-day" (three unsigned numbers; anything after the day is ignored) to local
    // midnight of that day in standard time. False, nothing written, when fewer than three
    // numbers are read, the day is outside 1-31, the month outside 1-12 or the year below 1200.
    // A day the month lacks rolls over into the next month.
    static bool dateToStdTimeT(std::string date, std::time_t* time);

    // Milliseconds of the monotonic clock: for elapsed times, never a date.
    static std::uint64_t getCurrentTime();

    // Position of the first case-insensitive occurrence of `pattern` in `text`, or -1. An empty
    // pattern is found at 0 of a non-empty text; nothing is found in an empty text.
    static int findSubstrCaseInsensitive(const std::string& text, const std::string& pattern,
                                         const std::locale& locale);

    // --- helpers the agent itself does not call ---------------------------------------------

    // Parses a JSON file into `json`, which keeps its value on failure.
    static bool getJsonFromFile(const std::string& path, nlohmann::json& json, std::string& error);

    // `length` against "a-b" (a <= length <= b) or an operator ("<", ">", "==", "<=", ">=",
    // none meaning "==") followed by a number; anything else is false.
    static bool compareLength(std::uint64_t length, const std::string& condition);

    // The non-digit characters before the first digit, and all digits of the text as one number.
    // False when the text has no digits or the number does not fit.
    static bool extractOperatorAndNum(const std::string& condition, std::string& op, std::uint64_t& number);

    // True when the text holds any of $ ( ) * + ? [ \ ] ^ { | } (a full stop does not count).
    static bool isRegexPattern(const std::string& text);

    // Local time as "%F %T".
    static std::string timetToString(std::time_t time);

    // Runs a fixed command line of the caller through the shell and collects its standard
    // output, whatever its exit status. False when the shell could not be started.
    static bool exec(const std::string& command, std::string& output, std::string& error);

    // Replaces every occurrence of `search`, resuming after each replacement; an empty
    // `search` changes nothing.
    static void ReplaceStringInPlace(std::string& subject, const std::string& search, const std::string& replace);

    // Both answer the fixed text "USERNAME"; the signed-in user comes from GlobalConfigs::getUserName.
    static std::string getUserName();
    static std::string getLogFilePath();
};
