#pragma once
// The signing table behind the code-signing stand-ins: one JSON object keyed by the path of the
// code, each entry what the platform would say of that code. The fake takes it from a test
// fixture, the Linux service from a root-owned file.
//
//   { "/Applications/Foo.app": {
//       "teamIdentifier": "ABCDE12345",
//       "certificates": [ { "commonName": "Developer ID Application: Foo Corp (ABCDE12345)",
//                           "organization": ["Foo Corp"], "organizationalUnit": ["ABCDE12345"] } ] },
//     "/Applications/Broken.app": { "failure": "staticCode" } }
//
// "failure" is one of "url", "staticCode", "signingInformation".

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

#include "platform/codesign/CodeSigning.h"

namespace platform {

struct SigningTableEntry {
    std::optional<SigningInfoStep> failure;
    StaticSigningInfo info;
};

using SigningTable = std::map<std::string, SigningTableEntry>;

// False with the first problem in `error` when the document is not a table of that form; `out`
// is then left as it was.
bool parseSigningTable(const nlohmann::json& document, SigningTable& out, std::string& error);

// What the platform says of `path`: the entry's failure or information; for code the table does
// not list, unsigned code (no certificates) when something exists at the path, else a failure to
// create the static code. An empty path cannot be made a URL. One trailing '/' is ignored.
SigningInfoLookup lookUpSigningInfo(const SigningTable& table, const std::string& path);

}  // namespace platform
