#pragma once
// Application control's rule set: application identifier → the publishers the rule holds for
// and its verdict. The key "All Apps" carries the verdict for every application that its own
// entry does not settle.

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "coreUtility/ActionToApply.h"

namespace qorv::signatureUpdate {

struct SignatureInfo {
    std::unordered_set<std::string> publishers;  // compared ignoring case; empty never matches
    ACTION_TO_APPLY action = ACTION_NONE;
};

// Keys are bundle or code-signing identifiers, compared exactly.
using ActionMap = std::unordered_map<std::string, SignatureInfo>;

inline constexpr const char* kAllApps = "All Apps";

}  // namespace qorv::signatureUpdate

// The publisher of an Apple application ("com.apple." identifier) whose team is unknown.
inline constexpr const char* kApplePublisher = "Apple Inc.";

// A canonical text of the map: equal for equal maps whatever their iteration order, empty for
// an empty map. A changed signature is what makes a new rule set sweep running applications.
std::string actionMapSignature(const qorv::signatureUpdate::ActionMap& map);
