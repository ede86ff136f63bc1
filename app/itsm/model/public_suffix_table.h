#pragma once
// The public-suffix rules the link allow-list guard checks wildcards against, generated at build
// time from the system's copy of the Public Suffix List (both of its sections, every rule;
// internationalised rules in their ASCII form, since the hosts compared are ASCII).

#include <span>
#include <string_view>

struct PublicSuffixRules {
    std::span<const std::string_view> exceptions;     // the "!" rules, without the "!"
    std::span<const std::string_view> wildcardBases;  // the "*." rules, without the "*."
    std::span<const std::string_view> rules;          // the plain rules
    std::string_view listDate;                        // the list's date, "YYYY-MM-DD"
};

const PublicSuffixRules& publicSuffixRules();
