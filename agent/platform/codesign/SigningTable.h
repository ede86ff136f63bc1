#pragma once
// The signing table behind the code-signing stand-ins: one JSON object keyed by the path of the
// code, each entry what the platform would say of that code. The fake takes it from a test
// fixture, the Linux service from a root-owned file.
//
//   { "/Applications/Foo.app/Contents/MacOS/Foo": {
//       "identifier": "com.foo.app",
//       "teamIdentifier": "ABCDE12345",
//       "sha256": "<lower-case hex SHA-256 of the file the signature seals>",
//       "certificates": [ { "commonName": "Developer ID Application: Foo Corp (ABCDE12345)",
//                           "organization": ["Foo Corp"], "organizationalUnit": ["ABCDE12345"] } ] },
//     "/Applications/Broken.app": { "failure": "staticCode" } }
//
// "failure" is one of "url", "staticCode", "signingInformation". A signature holds only while the
// file's content still has the entry's "sha256".

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

#include "platform/codesign/CodeSigning.h"

namespace platform {

struct SigningTableEntry {
    std::optional<SigningInfoStep> failure;
    StaticSigningInfo info;
    std::optional<std::string> sha256;  // lower-case hex
};

using SigningTable = std::map<std::string, SigningTableEntry>;

// False with the first problem in `error` when the document is not a table of that form; `out`
// is then left as it was.
bool parseSigningTable(const nlohmann::json& document, SigningTable& out, std::string& error);

// What the platform says of `path`: the entry's failure or information; for code the table does
// not list, unsigned code (no certificates) when something exists at the path, else a failure to
// create the static code. An empty path cannot be made a URL. One trailing '/' is ignored.
SigningInfoLookup lookUpSigningInfo(const SigningTable& table, const std::string& path);

// The signing information of running code whose executable is `executablePath`: the entry's, or
// unsigned code for an executable the table does not list; nothing for a process whose
// executable is unknown or whose entry names a failure.
std::optional<StaticSigningInfo> lookUpGuestSigningInfo(const SigningTable& table,
                                                        const std::optional<std::string>& executablePath);

// The static check of `path`: a listed failure at the URL or static-code step, or nothing at an
// unlisted path, cannot create the code; unlisted code is unsigned; a listed signature holds when
// the file's SHA-256 is the entry's and the requirement, when given, is met.
// With `sealedBytes`, the bytes checked are those of that file instead of the file at `path` (the
// running image of a process whose executable is `path`), so a file replaced after the start does
// not decide.
StaticValidity checkStaticValidity(const SigningTable& table, const std::string& path,
                                   const std::optional<std::string>& requirement,
                                   const std::optional<std::string>& sealedBytes = std::nullopt);

}  // namespace platform
