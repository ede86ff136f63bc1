#pragma once
// The name patterns of device classifications: case-insensitive, found anywhere in the name (the
// pattern's own anchors make a whole-name match). Patterns run on RE2, so a match costs time
// linear in the name whatever the pattern: a device's maker chooses its name, and a decision runs
// on the event delivery thread.

#include <string>

namespace qorv::dc {

// Throws std::runtime_error with RE2's reason for a pattern it does not accept (a syntax error,
// or a construct without a linear-time match such as a back-reference or a look-ahead).
bool namePatternFound(const std::string& pattern, const std::string& name);

}  // namespace qorv::dc
