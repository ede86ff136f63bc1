#pragma once
// The one spelling of a path that the protected-path checks compare: the file system finds the
// same file under "//" and "/./", under "/private/var" and "/var" and, being case-insensitive,
// under any spelling that folds to the same letters, so every such spelling must meet the same rule.

#include <string>
#include <string_view>

namespace selfProtection {

// Repeated slashes collapsed, "." components dropped (a trailing "/." too), and letters folded as
// the file system folds them when it compares names: ASCII to lower case, and the characters whose
// folding or canonical form is ASCII ("ſ" to "s", the Kelvin sign to "k", the Latin ligatures "ﬀ",
// "ﬁ", "ﬂ", "ﬃ", "ﬄ", "ﬅ", "ﬆ" to their letters, the Greek question mark to ";", the Greek varia to
// "`"). Other characters stay as they are; ".." is left alone (the kernel reports resolved paths).
// The folders shown at the root and kept under /private ("/var", "/tmp", "/etc") have one spelling:
// "/private/var/x" and "/var/x" are both "/var/x", also after "/System/Volumes/Data".
std::string comparablePath(std::string_view path);

// True for /private itself in any spelling: the folder that holds /var, /tmp and /etc.
bool isFirmlinkParent(std::string_view path);
// True for a comparable path strictly below /var, /tmp or /etc.
bool isBelowFirmlink(std::string_view comparable);

}  // namespace selfProtection
