#pragma once
// The JSON types a policy document must have where the DLP engine, the device-rule evaluator and
// application control read it. Those readers pass over what they cannot read, so a section or a
// rule member of the wrong type would quietly switch its rules off: such a document is refused
// at intake instead, and the policy in force stays. Members that are absent keep their meaning.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace policyShape {

// The first member (in document order of the checks) whose type is wrong, as
// "<path>: <found>, expected <kinds>"; nothing when the document is fit to publish.
std::optional<std::string> firstMistypedMember(const nlohmann::json& document);

}  // namespace policyShape
