#include "coreUtility/BoundedJson.h"

#include <algorithm>

namespace boundedJson {

std::size_t nestingDepth(std::string_view text, bool allowComments, std::size_t stopAbove) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Skip the string, escapes included; an unterminated one ends the scan.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stopAbove) return deepest;
            }
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        } else if (allowComments && c == '/' && i + 1 < text.size()) {
            if (text[i + 1] == '/') {
                const std::size_t end = text.find('\n', i + 2);
                i = end == std::string_view::npos ? text.size() : end;
            } else if (text[i + 1] == '*') {
                const std::size_t end = text.find("*/", i + 2);
                i = end == std::string_view::npos ? text.size() : end + 1;
            }
        }
    }
    return deepest;
}

std::string withoutQuotedInput(std::string_view parserMessage) {
    // The parser quotes input after "; last read:" and, for a number that overflows, in quotes.
    std::size_t cut = std::min(parserMessage.find("; last read:"), parserMessage.find('\''));
    std::string_view kept = parserMessage.substr(0, cut);
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
    return std::string(kept);
}

namespace {

template <typename Json>
bool parseChecked(std::string_view text, const Limits& limits, Json& out, Refusal& refusal) {
    if (text.size() > limits.maxBytes) {
        refusal = {Refusal::Kind::TooLarge, "too large: " + std::to_string(text.size()) + " bytes, at most " +
                                                std::to_string(limits.maxBytes) + " are accepted"};
        return false;
    }
    if (nestingDepth(text, limits.allowComments, limits.maxDepth) > limits.maxDepth) {
        refusal = {Refusal::Kind::TooDeep, "nested deeper than " + std::to_string(limits.maxDepth) + " levels"};
        return false;
    }
    try {
        Json parsed = Json::parse(text, nullptr, true, limits.allowComments);
        out = std::move(parsed);
        return true;
    } catch (const nlohmann::json::parse_error& e) {
        refusal = {Refusal::Kind::Invalid, withoutQuotedInput(e.what()), e.byte};
        return false;
    } catch (const nlohmann::json::exception& e) {
        refusal = {Refusal::Kind::Invalid, withoutQuotedInput(e.what())};
        return false;
    }
}

}  // namespace

bool parse(std::string_view text, const Limits& limits, nlohmann::json& out, Refusal& refusal) {
    return parseChecked(text, limits, out, refusal);
}

bool parse(std::string_view text, const Limits& limits, nlohmann::ordered_json& out, Refusal& refusal) {
    return parseChecked(text, limits, out, refusal);
}

bool parse(std::string_view text, const Limits& limits, std::string_view source, nlohmann::json& out,
           std::string& error) {
    Refusal refusal;
    if (parse(text, limits, out, refusal)) return true;
    error = std::string(source) + (refusal.kind == Refusal::Kind::Invalid ? " is not valid JSON: " : " is ") +
            refusal.detail;
    return false;
}

}  // namespace boundedJson
