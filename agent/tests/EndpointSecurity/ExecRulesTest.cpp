/*
 * Calls the rules for program launches directly with plain values, so no message, service or log
 * is involved. Tables pair inputs with the expected result for the FileVault guard, the bundle
 * name, the maintainer and the exemption from application control. The router tests cover the same
 * rules from the outside, through whole launch events.
 */
#include "EndpointSecurity/ExecRules.h"

#include <gtest/gtest.h>

#include "platform/es/EsTypes.h"

namespace {

// Path and argument are compared whole and with case, so "disabled", "DISABLE" and fdesetup2 do
// not match. An empty argument list is valid input and is not guarded.
TEST(ExecRules, FileVaultGuardWantsTheExactToolAndTheExactWord) {
    struct Case {
        const char* path;
        std::vector<std::string> arguments;
        bool guarded;
    };
    const Case cases[] = {
        {"/usr/bin/fdesetup", {"fdesetup", "disable"}, true},
        {"/usr/bin/fdesetup", {"disable"}, true},  // argument 0 counts too
        {"/usr/bin/fdesetup", {"fdesetup", "status"}, false},
        {"/usr/bin/fdesetup", {"fdesetup", "disabled"}, false},
        {"/usr/bin/fdesetup", {"fdesetup", "DISABLE"}, false},
        {"/usr/bin/fdesetup", {}, false},
        {"/tmp/fdesetup", {"fdesetup", "disable"}, false},
        {"/usr/bin/fdesetup2", {"fdesetup", "disable"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isFileVaultDisable(c.path, c.arguments), c.guarded) << c.path;
}

// The first path component ending in .app wins, so a nested helper is named after its outer
// bundle. The ending must close the component: Foo.application yields an empty name.
TEST(ExecRules, BundleNameIsTheOutermostBundle) {
    const std::pair<const char*, const char*> cases[] = {
        {"/Applications/Foo.app/Contents/MacOS/Foo", "Foo.app"},
        {"/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner", "Outer.app"},
        {"/usr/local/bin/tool", ""},
        {"Foo.app/Contents/MacOS/Foo", "Foo.app"},  // no slash before the bundle
        {"/Applications/My App.app/x", "My App.app"},
        {"/Applications/Foo.application/x", ""},
        {"", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(bundleNameOf(path), name) << path;
}

// A team id is returned as it is, whatever the identifier says. Only without one does the
// identifier count, and com.applex.app shows that the dot after com.apple is part of the match.
TEST(ExecRules, MaintainerIsAppleOnlyForTeamlessAppleIdentifiers) {
    EXPECT_EQ(maintainerOf("", "com.apple.TextEdit"), "Apple Inc.");
    EXPECT_EQ(maintainerOf("ABCDE12345", "com.apple.TextEdit"), "ABCDE12345");
    EXPECT_EQ(maintainerOf("", "com.example.app"), "");
    EXPECT_EQ(maintainerOf("", "com.applex.app"), "");
    EXPECT_EQ(maintainerOf("ABCDE12345", "com.example.app"), "ABCDE12345");
}

// Two separate grounds are tested. One needs a marker in the path, the agent's team and both
// signature bits; the other rests on the system's own programs and asks for no team.
TEST(ExecRules, ExemptionsFromApplicationControl) {
    constexpr std::uint32_t kSigned = CS_VALID | CS_SIGNED;
    struct Case {
        const char* what;
        ExecImage image;
        bool exempt;
    };
    // Near misses change one condition at a time. Among platform binaries the allowlist narrows
    // the exemption: com.apple.Safari is on it and gets examined, while com.apple.safari is not
    // and stays exempt.
    const Case cases[] = {
        {"the agent's app, signed by its team",
         {"/Applications/VarnSecure.app/Contents/MacOS/VarnSecure", "com.varn.app", "V4RNTEAM01", kSigned, false}, true},
        {"the tunnel, signed by the agent's team",
         {"/Library/Extensions/com.varn.tunnel.systemextension/x", "com.varn.tunnel", "V4RNTEAM01", kSigned | CS_RUNTIME,
          false},
         true},
        {"a marker in a path of another team",
         {"/Users/eve/Varn/evil", "com.eve.evil", "EVETEAM001", kSigned, false}, false},
        {"a marker in an unsigned path", {"/tmp/com.varn.tunnel/evil", "", "", 0, false}, false},
        {"the agent's team without a valid signature",
         {"/Applications/VarnSecure.app/Contents/MacOS/VarnSecure", "com.varn.app", "V4RNTEAM01", CS_SIGNED, false},
         false},
        {"the agent's team, valid but not signed",
         {"/Applications/VarnSecure.app/Contents/MacOS/VarnSecure", "com.varn.app", "V4RNTEAM01", CS_VALID, false},
         false},
        {"the agent's team without a marker in the path",
         {"/Applications/Other.app/Contents/MacOS/Other", "com.varn.other", "V4RNTEAM01", kSigned, false}, false},
        {"the marker is case-sensitive",
         {"/Applications/varnsecure.app/Contents/MacOS/x", "com.varn.app", "V4RNTEAM01", kSigned, false}, false},
        {"a system utility, whoever signed it",
         {"/System/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal", "com.apple.Terminal", "", 0, true},
         true},
        {"a platform binary outside the applications folders", {"/usr/bin/fdesetup", "com.apple.fdesetup", "", 0, true},
         true},
        {"a platform binary under /Applications/",
         {"/System/Applications/Chess.app/Contents/MacOS/Chess", "com.apple.Chess", "", 0, true}, false},
        {"an allowlisted platform binary", {"/usr/libexec/x", "com.apple.Safari", "", 0, true}, false},
        {"allowlist membership is case-sensitive", {"/usr/libexec/x", "com.apple.safari", "", 0, true}, true},
        {"an ordinary program", {"/usr/local/bin/tool", "tool", "", 0, false}, false},
    };
    // Prints the description on failure, since several rows share the same path.
    for (const Case& c : cases) EXPECT_EQ(isExemptFromApplicationControl(c.image), c.exempt) << c.what;
}

}  // namespace
