#pragma once
// The text form of a file's detected content in the label store: ["item1","item2"]. Items are
// written as they are, unescaped; reading takes the text between each next pair of double quotes,
// so brackets and commas outside quotes do not matter and an item holding a quote does not come
// back whole (the detectors produce none).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::dlp {

// Stored lists are capped: the first kMaxStoredFindings items, then one line that counts the rest
// ("(615000 more findings)"). Nothing that reads the list needs more, and a file holding hundreds
// of thousands of numbers would otherwise put tens of megabytes into its row.
inline constexpr std::size_t kMaxStoredFindings = 10'000;

// `notKept` findings that the detectors only counted join the count line.
std::string toDetectedContentText(const std::vector<std::string>& items, std::uint64_t notKept = 0);

// Any text, however damaged, is read within its bounds; an unpaired quote ends the list.
std::vector<std::string> parseDetectedContentText(std::string_view text);

}  // namespace qorv::dlp
