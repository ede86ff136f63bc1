#pragma once
// The keyword test that the card, e-mail and phone detectors share: does a keyword occur near a
// finding? Texts are byte strings; case folding touches ASCII letters only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::PersonalInfoDetection {

std::string lower_ascii(std::string_view text);

// Lower-cases every keyword in place (keyword lists are always kept in lower case).
void lower_all(std::vector<std::string>& keywords);

// True when any keyword (already lower case) occurs in the lower-cased bytes from
// position - 100 up to, not including, position + 100, both ends clamped to the text. An empty
// keyword always occurs.
bool keyword_near(std::string_view text, std::size_t position, const std::vector<std::string>& keywords);

}  // namespace qorv::PersonalInfoDetection
