/*
 * Folds paths, addresses and protocol names byte by byte into one spelling, so that keys can be
 * compared and hashed as plain strings.
 */
#include "responseExecute/BlockKeys.h"

namespace blockdetail {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string normalizePath(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) out += c == '/' ? '\\' : lower(c);
    while (out.size() >= 4 && out.back() == '\\') out.pop_back();
    return out;
}

std::string normalizeIp(std::string_view text) {
    if (!text.empty() && text.front() == '[') text.remove_prefix(1);
    if (!text.empty() && text.back() == ']') text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) out += lower(c);
    return out;
}

std::string normalizeProto(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) out += upper(c);
    return out;
}

}  // namespace blockdetail
