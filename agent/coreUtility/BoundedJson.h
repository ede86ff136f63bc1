#pragma once
// The one way JSON from outside the daemon is parsed: backend replies, downloaded files, local
// configuration and state files, app-link frames, replayed input.
//
// Outside text is checked against a size cap and a nesting cap before the parser sees it, so no
// value deeper than the cap is ever built (the parser, `dump`, copies and destruction all
// recurse once per level: a deeply nested text would otherwise overflow the stack). Errors name
// the source and the byte where parsing stopped, never the content: a file or reply may hold a
// credential.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace boundedJson {

inline constexpr std::size_t kDefaultMaxDepth = 64;
// Local configuration and state files, downloaded files.
inline constexpr std::size_t kFileMaxBytes = 64u * 1024 * 1024;
// The backend's get-config reply.
inline constexpr std::size_t kConfigReplyMaxBytes = 8u * 1024 * 1024;

struct Limits {
    std::size_t maxBytes = kFileMaxBytes;
    std::size_t maxDepth = kDefaultMaxDepth;
    bool allowComments = false;  // "//" and "/* */" outside strings
};

// The deepest nesting of arrays and objects in `text` (strings and, when allowed, comments
// skipped), stopping early once `stopAbove` is exceeded. Malformed text is measured as far as it
// goes; the parser reports what is wrong with it.
std::size_t nestingDepth(std::string_view text, bool allowComments, std::size_t stopAbove);

// Why a text was refused.
struct Refusal {
    enum class Kind { TooLarge, TooDeep, Invalid };
    Kind kind = Kind::Invalid;
    std::string detail;  // for Invalid: the parser's message without the input it quotes
    std::size_t byte = 0;  // for Invalid: the byte at which the parser stopped (counted from 1)
};

// Parses `text` as one JSON value into `out` (left as it was on failure).
bool parse(std::string_view text, const Limits& limits, nlohmann::json& out, Refusal& refusal);

// The same for a document whose object members keep the order they were written in.
bool parse(std::string_view text, const Limits& limits, nlohmann::ordered_json& out, Refusal& refusal);

// The same, with an error text that begins with `source` ("get-config reply", a file path, ...).
bool parse(std::string_view text, const Limits& limits, std::string_view source, nlohmann::json& out,
           std::string& error);

// The parser's own message without the input it quotes ("; last read: '...'", "parsing '...'").
std::string withoutQuotedInput(std::string_view parserMessage);

}  // namespace boundedJson
