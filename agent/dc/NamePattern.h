#pragma once
// The name patterns of device classifications: ECMAScript, case-insensitive, found anywhere in
// the name (the pattern's own anchors make a whole-name match).

#include <string>

namespace qorv::dc {

// Throws std::regex_error for a pattern that does not compile.
bool namePatternFound(const std::string& pattern, const std::string& name);

}  // namespace qorv::dc
