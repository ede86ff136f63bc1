#pragma once
// Repeated search of one RE2 pattern over a text, each search starting where the previous match
// ended. The detectors' patterns only match stretches made of a few kinds of bytes that hold at
// least one digit (cards, phone numbers) or one at sign (addresses), so the search may skip the
// rest of the text: candidate_ranges picks the stretches worth searching, and searching only
// those gives the same matches, in the same order, as searching the whole text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace re2 {
class RE2;
}

namespace qorv::PersonalInfoDetection {

// What every match of a pattern is made of.
struct MatchBytes {
    enum class Anchor { Digit, AtSign };  // a byte every match holds at least once
    Anchor anchor = Anchor::Digit;
    std::size_t min_anchors = 1;     // the fewest anchor bytes a match holds
    std::array<bool, 256> member{};  // the bytes a match may consist of (the anchor included)

    static MatchBytes of(Anchor anchor, std::size_t min_anchors, std::string_view members);
};

// A half-open byte range [begin, end) of a text.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const TextRange&) const = default;
};

// The ranges, in text order and disjoint, that hold every possible match. Each is a run of member
// bytes holding at least min_anchors anchors, widened by one byte on both sides (when there is
// one) so that a word boundary at its ends is judged on the real neighbours; nearby runs are
// merged into one range.
std::vector<TextRange> candidate_ranges(std::string_view text, const MatchBytes& bytes);

// The same ranges handed to `visit` one at a time, without holding them; stops when it returns false.
void for_each_candidate_range(std::string_view text, const MatchBytes& bytes,
                              const std::function<bool(const TextRange&)>& visit);

// Each match in the candidate ranges, in text order, decided range by range: no list of ranges or
// matches is held, whatever the text holds. Stops when `visit` returns false.
void for_each_match(const re2::RE2& pattern, std::string_view text, const MatchBytes& bytes,
                    const std::function<bool(std::string_view)>& visit);

// How many findings a file's analysis keeps, shared by its detectors in their order: once the room
// is used up, findings are only counted. Memory stays bounded whatever the text holds.
struct FindingsBudget {
    std::size_t room = 0;
    std::uint64_t not_kept = 0;  // met after the room was used up, repeats of them included
};

// The values a detector has kept, by a 64-bit digest of each, so that a repeat is not kept twice; it
// holds no more entries than the detector keeps findings.
class SeenValues {
public:
    bool contains(std::string_view value) const { return digests_.count(digest(value)) != 0; }
    void add(std::string_view value) { digests_.insert(digest(value)); }

private:
    static std::uint64_t digest(std::string_view value) { return std::hash<std::string_view>{}(value); }
    std::unordered_set<std::uint64_t> digests_;
};

// The matches inside the ranges, in text order.
std::vector<std::string_view> find_matches(const re2::RE2& pattern, std::string_view text,
                                           const std::vector<TextRange>& ranges);

// The matches of a search over the whole text: what find_matches must equal.
std::vector<std::string_view> find_matches(const re2::RE2& pattern, std::string_view text);

// Byte offset of a match (a view into the text) from the start of the text.
inline std::size_t offset_in(std::string_view text, std::string_view match) {
    return static_cast<std::size_t>(match.data() - text.data());
}

}  // namespace qorv::PersonalInfoDetection
