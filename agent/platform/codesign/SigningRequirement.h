#pragma once
// The code-signing requirements this stand-in understands: clauses joined by " and ", each one of
//
//   anchor apple generic                     signed with a certificate chain
//   certificate leaf[subject.OU] = "X"       the leaf certificate's organisational unit holds X
//   identifier "X"                           the signing identifier is X
//
// which is what the agent's own requirements are made of.

#include <optional>
#include <string_view>

#include "platform/codesign/CodeSigning.h"

namespace platform {

// Whether the signature described by `info` meets `requirement`; nothing when the requirement
// holds a clause outside the list above.
std::optional<bool> meetsRequirement(const StaticSigningInfo& info, std::string_view requirement);

}  // namespace platform
