#pragma once
// Who developed an application, as its code signature tells.

#include <functional>
#include <string>

#include "platform/codesign/CodeSigning.h"

namespace qorv {

// The developer named by signing information with at least one certificate. App Store signatures
// name "Mac App Store (Apple)" without a team; with one, the company of the bundle's copyright
// text (asked of `copyright` only then), else "Mac App Store (<team>)". Other signatures name the
// leaf's organisation, else its organisational unit, else a form of its common name ("Apple Inc",
// the name inside "...: <name> (...)", the whole name, or "(unknown)" without one).
std::string developerFromSigning(const platform::StaticSigningInfo& info, const std::function<std::string()>& copyright);

// The company a copyright text names: after "Copyright" (else after the first "©"), skipping
// blanks, years, hyphens and non-ASCII bytes, up to the next "." or "All rights"; empty when
// nothing is left.
std::string companyFromCopyright(const std::string& copyright);

}  // namespace qorv
