#pragma once
// Tolerant readers of decoded JSON whose shape is not guaranteed: each gives the value of the
// expected kind or nothing, never fails and never logs, so a wrong type anywhere reads as absent.
//
// Objects and lists are given as read-only views into the decoded value (nothing when the kind
// differs); copy one to change it. Decoded objects only ever hold text keys.

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jsonRead {

// Documents are decoded keeping their key order (stored copies are written back in it).
using Json = nlohmann::ordered_json;

// An object, or nothing.
const Json* readMap(const Json* value);
inline const Json* readMap(const Json& value) { return readMap(&value); }

// An integer as it is; a finite, whole floating-point number of magnitude at most 2^53 as that
// integer; anything else (texts included) nothing.
std::optional<std::int64_t> readInt(const Json* value);
inline std::optional<std::int64_t> readInt(const Json& value) { return readInt(&value); }

// A list, or nothing.
const Json* readList(const Json* value);
inline const Json* readList(const Json& value) { return readList(&value); }

// A text with surrounding white space removed; nothing when it is empty then or not a text.
std::optional<QString> readNonEmptyString(const Json* value);
inline std::optional<QString> readNonEmptyString(const Json& value) { return readNonEmptyString(&value); }

// A boolean as it is; anything else nothing.
std::optional<bool> readBool(const Json* value);
inline std::optional<bool> readBool(const Json& value) { return readBool(&value); }

// A text of at most 64 characters holding an ISO 8601 date or date-time: "YYYY-MM-DD", then
// optionally "T" or a space, "hh:mm", ":ss", a fraction of a second (cut after microseconds)
// and a zone "Z", "+hh:mm", "+hhmm" or "+hh" (within 18 hours). Only real dates and times are
// read (":60" reads as ":59"); one without zone is local time in the system zone. The instant in
// UTC, else nothing.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;
std::optional<Instant> readDateTime(const Json* value);
inline std::optional<Instant> readDateTime(const Json& value) { return readDateTime(&value); }
// The same rules on a text.
std::optional<Instant> parseDateTime(std::string_view text);

// The stored form of an instant, the one `parseDateTime` reads back to the same microsecond: UTC
// in the extended form with milliseconds and "Z" ("2025-01-31T08:05:09.123Z"), three more digits
// when the microseconds are not zero ("2025-01-31T08:05:09.123456Z"). Years outside 0001-9999 are
// clamped to the first or last microsecond of that range, which no stored time reaches.
std::string formatDateTime(Instant instant);
// The same text appended to `out`.
void appendDateTime(std::string& out, Instant instant);

// The member `key` of an object, or nothing when `object` is not an object or lacks the key.
const Json* member(const Json* object, const char* key);

}  // namespace jsonRead
