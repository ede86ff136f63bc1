#include "dlp/PatternScan.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace qorv::PersonalInfoDetection {

namespace {

// Runs of member bytes closer than this are searched as one range: fewer, slightly longer
// searches cost less than many short ones.
constexpr std::size_t kMergeGap = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Index of the first decimal digit at or after `from`, or the text length. Eight bytes are tested
// at a time: after subtracting '0' (by xor, which is the same for '0'..'9'), a digit is a byte
// below 10, and a word holds such a byte exactly when the borrow test below sets a high bit.
std::size_t find_digit(std::string_view text, std::size_t from) {
    constexpr std::uint64_t kZeros = 0x3030303030303030ULL;
    constexpr std::uint64_t kTens = 0x0A0A0A0A0A0A0A0AULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const char* data = text.data();
    std::size_t at = from;
    while (at + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, data + at, sizeof word);
        const std::uint64_t shifted = word ^ kZeros;
        if (((shifted - kTens) & ~shifted & kHighBits) != 0) break;
        at += 8;
    }
    for (; at < text.size(); ++at) {
        if (is_digit(data[at])) return at;
    }
    return text.size();
}

std::size_t find_at_sign(std::string_view text, std::size_t from) {
    if (from >= text.size()) return text.size();
    const void* hit = std::memchr(text.data() + from, '@', text.size() - from);
    return hit == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace

MatchBytes MatchBytes::of(Anchor anchor, std::size_t min_anchors, std::string_view members) {
    MatchBytes bytes;
    bytes.anchor = anchor;
    bytes.min_anchors = min_anchors;
    for (const char c : members) bytes.member[static_cast<unsigned char>(c)] = true;
    return bytes;
}

std::vector<TextRange> candidate_ranges(std::string_view text, const MatchBytes& bytes) {
    std::vector<TextRange> ranges;
    for_each_candidate_range(text, bytes, [&](const TextRange& range) {
        ranges.push_back(range);
        return true;
    });
    return ranges;
}

void for_each_candidate_range(std::string_view text, const MatchBytes& bytes,
                              const std::function<bool(const TextRange&)>& visit) {
    const auto is_member = [&](std::size_t i) { return bytes.member[static_cast<unsigned char>(text[i])]; };
    const auto is_anchor = [&](char c) { return bytes.anchor == MatchBytes::Anchor::Digit ? is_digit(c) : c == '@'; };
    // The range being widened by the runs near it; handed on once the next run lies farther away.
    std::optional<TextRange> open;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t anchor =
            bytes.anchor == MatchBytes::Anchor::Digit ? find_digit(text, from) : find_at_sign(text, from);
        if (anchor >= text.size()) break;
        std::size_t run_begin = anchor;
        while (run_begin > 0 && is_member(run_begin - 1)) --run_begin;
        std::size_t run_end = anchor + 1;
        while (run_end < text.size() && is_member(run_end)) ++run_end;
        from = run_end;
        // A match lies inside one run, so a run with too few anchors holds none.
        const std::string_view rest_of_run = text.substr(anchor, run_end - anchor);  // none before `anchor`
        if (static_cast<std::size_t>(std::count_if(rest_of_run.begin(), rest_of_run.end(), is_anchor)) <
            bytes.min_anchors) {
            continue;
        }
        // One neighbour byte on each side: no match can include it, but a word boundary reads it.
        const TextRange range{run_begin > 0 ? run_begin - 1 : 0, run_end < text.size() ? run_end + 1 : run_end};
        if (open && range.begin <= open->end + kMergeGap) {
            open->end = range.end;
        } else {
            if (open && !visit(*open)) return;
            open = range;
        }
    }
    if (open) visit(*open);
}

void for_each_match(const re2::RE2& pattern, std::string_view text, const MatchBytes& bytes,
                    const std::function<bool(std::string_view)>& visit) {
    const re2::StringPiece whole(text.data(), text.size());
    for_each_candidate_range(text, bytes, [&](const TextRange& range) {
        std::size_t from = range.begin;
        re2::StringPiece match;
        while (from < range.end && pattern.Match(whole, from, range.end, re2::RE2::UNANCHORED, &match, 1)) {
            const std::string_view found(match.data(), match.size());
            if (!visit(found)) return false;
            const std::size_t match_end = offset_in(text, found) + found.size();
            from = found.empty() ? match_end + 1 : match_end;
        }
        return true;
    });
}

std::vector<std::string_view> find_matches(const re2::RE2& pattern, std::string_view text,
                                           const std::vector<TextRange>& ranges) {
    std::vector<std::string_view> matches;
    const re2::StringPiece whole(text.data(), text.size());
    for (const TextRange& range : ranges) {
        std::size_t from = range.begin;
        re2::StringPiece match;
        while (from < range.end && pattern.Match(whole, from, range.end, re2::RE2::UNANCHORED, &match, 1)) {
            matches.emplace_back(match.data(), match.size());
            const std::size_t match_end = offset_in(text, matches.back()) + match.size();
            from = match.empty() ? match_end + 1 : match_end;
        }
    }
    return matches;
}

std::vector<std::string_view> find_matches(const re2::RE2& pattern, std::string_view text) {
    return find_matches(pattern, text, {TextRange{0, text.size()}});
}

}  // namespace qorv::PersonalInfoDetection
