/*
 * Turns one event into the compact JSON text that is posted. The fixed fields are built first,
 * then the optional parts are added only when they hold something, so an absent part has no key at
 * all rather than an empty value.
 */
#include "varn/EventJson.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace varn {
namespace {

std::string isoUtc(std::chrono::system_clock::time_point when) {
    const auto sinceEpoch = when.time_since_epoch();
    // Splits the time into whole seconds and the rest: 1500 ms after the epoch becomes 1 s and 500
    // ms, printed as "1970-01-01T00:00:01.500Z".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t whole = seconds.count();
    std::tm utc{};
    // The reentrant form fills a local struct, so threads can format times at once without sharing
    // a buffer.
    gmtime_r(&whole, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
    return text;
}

}  // namespace

std::string eventToJson(const Event& event) {
    nlohmann::json body = {
        {"event_id", event.eventId},
        {"timestamp", isoUtc(event.timestamp)},
        {"platform", "native"},
        {"level", levelName(event.level)},
        {"logger", event.logger},
        {"message", {{"formatted", event.message}}},
        {"tags", event.tags},
    };
    if (!event.release.empty()) body["release"] = event.release;
    if (!event.environment.empty()) body["environment"] = event.environment;
    if (!event.fingerprint.empty()) body["fingerprint"] = event.fingerprint;
    if (!event.details.empty()) body["contexts"] = {{"details", event.details}};
    if (!event.user.empty()) body["user"] = event.user;
    if (event.exception) {
        nlohmann::json frames = nlohmann::json::array();
        // The stack is stored innermost first, so walking it backwards puts the outermost frame
        // first: {"f","main"} is written as main, then f.
        for (auto frame = event.exception->stack.rbegin(); frame != event.exception->stack.rend(); ++frame) {
            frames.push_back({{"function", *frame}});
        }
        body["exception"] = {{"values", nlohmann::json::array({{{"type", event.exception->type},
                                                                {"value", event.exception->value},
                                                                {"stacktrace", {{"frames", frames}}}}})}};
    }
    // The replace handler matters because dump would otherwise throw on invalid UTF-8 in a message
    // or tag.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace varn
