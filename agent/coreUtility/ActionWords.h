#pragma once
// Policy action words ("block", "allow", "readonly" or their digits) to verdicts.

#include <string>

#include "coreUtility/ActionToApply.h"

namespace coreUtility {

// The verdict for an action word, compared whole and without regard to case under the global
// locale; ACTION_NONE for anything else. An exception while comparing is logged on the general
// logger and gives ACTION_NONE.
ACTION_TO_APPLY parseActionStr(std::string action);

namespace detail {
// The comparison both parsers share; may throw (the locale's facets can).
ACTION_TO_APPLY actionForWord(const std::string& action);
}  // namespace detail

}  // namespace coreUtility
