/*
 * Evaluates a requirement by cutting it at " and " and testing each clause against the signing
 * information. The answer has three states: met, not met, and nothing for text that cannot be
 * understood, which callers can report differently.
 */
#include "platform/codesign/SigningRequirement.h"

#include <algorithm>
#include <string>

namespace platform {
namespace {

constexpr std::string_view kAnd = " and ";
constexpr std::string_view kAnchor = "anchor apple generic";
constexpr std::string_view kLeafUnit = "certificate leaf[subject.OU] = ";
constexpr std::string_view kIdentifier = "identifier ";

// The text of a clause's quoted operand; nothing unless the operand is exactly one quoted string.
std::optional<std::string_view> quoted(std::string_view operand) {
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (operand.size() < 2 || operand.front() != '"' || operand.back() != '"') return std::nullopt;
    operand = operand.substr(1, operand.size() - 2);
    if (operand.find('"') != std::string_view::npos) return std::nullopt;
    return operand;
}

std::optional<bool> meetsClause(const StaticSigningInfo& info, std::string_view clause) {
    if (clause == kAnchor) return !info.certificates.empty();
    if (clause.starts_with(kLeafUnit)) {
        const auto unit = quoted(clause.substr(kLeafUnit.size()));
        if (!unit) return std::nullopt;
        // A well-formed clause on unsigned code is unmet, not unknown; this also guards the
        // `front()` below.
        if (info.certificates.empty()) return false;
        const auto& units = info.certificates.front().organizationalUnit;
        return std::find(units.begin(), units.end(), *unit) != units.end();
    }
    if (clause.starts_with(kIdentifier)) {
        const auto identifier = quoted(clause.substr(kIdentifier.size()));
        if (!identifier) return std::nullopt;
        return info.identifier && *info.identifier == *identifier;
    }
    return std::nullopt;
}

}  // namespace

std::optional<bool> meetsRequirement(const StaticSigningInfo& info, std::string_view requirement) {
    bool met = true;
    for (;;) {
        const std::size_t end = requirement.find(kAnd);
        const std::optional<bool> clause = meetsClause(info, requirement.substr(0, end));
        if (!clause) return std::nullopt;
        // An unmet clause does not end the loop, so an unknown clause after it still makes the
        // whole answer nothing.
        met = met && *clause;
        if (end == std::string_view::npos) return met;
        // For `identifier "a" and anchor apple generic`, the first pass tests the identifier and
        // leaves `anchor apple generic` for the last.
        requirement.remove_prefix(end + kAnd.size());
    }
}

}  // namespace platform
