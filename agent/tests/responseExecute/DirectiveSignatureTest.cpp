// Directive signatures: the canonical encoding (a golden vector made apart from this code), what
// each field is bound into, and the keys file under the trust rule.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "TempRoot.h"
#include "paths/ZephPaths.h"
#include "responseExecute/DirectiveSignature.h"

namespace {

using zeph::paths::kDirectiveKeysFile;

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Read as unsigned, since a negative char shifted right would index before the digits.
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Builds the expected encoding without the code under test: each field is a four-byte big-endian
// length and then its bytes, so "act-1" starts with 00 00 00 05. The lengths keep field borders
// fixed, so "ab" and "c" cannot encode like "a" and "bc".
std::string lengthPrefixed(std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string& field : fields) {
        const auto n = static_cast<std::uint32_t>(field.size());
        out += static_cast<char>(n >> 24);
        out += static_cast<char>((n >> 16) & 0xff);
        out += static_cast<char>((n >> 8) & 0xff);
        out += static_cast<char>(n & 0xff);
        out += field;
    }
    return out;
}

// Fills the 32-byte seed with first, first + 1 and so on. The same argument gives the same key on
// each run, which the fixed signature below depends on.
ossl::Key keyFromSeed(unsigned char first) {
    unsigned char seed[32];
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(first + i);
    return ossl::Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed));
}

// The directive that the tests of this file start from. It sets fields that the signature covers
// beside others that it does not, so the encoding shows both what goes in and what stays out.
Edr::EventResponse golden() {
    Edr::EventResponse d;
    d.action_id = "act-1";
    d.command = Edr::Command::BLOCK;
    d.org_id = "acme";
    d.agent_uid = "acme-C02TEST";
    d.sign_key_id = "k1";
    d.target_kind = "pid";
    d.target_ref = "4242";
    d.expires_at_ms = 1700000000000;
    d.expected_image_sha256 = "AB12";
    d.expected_created_time = 1699999999;
    d.expected_proc_name = "tool";
    d.event.header.event_uid = "evt-9";
    d.event.category = 1;
    Edr::Process::Details process;
    process.appInfo.filePath = "/bin/tool";
    process.pid = 77;  // not a field acted on
    d.event.payload = process;
    d.cursor = 5;
    d.triggering_event = "ignored";
    return d;
}

TEST(DirectiveSignature, GoldenVector) {
    const Edr::EventResponse d = golden();
    // The encoding starts with a fixed tag, keeps the field order and writes numbers as decimal
    // text. The digest stays "AB12" as it was sent, and the pid 77, the cursor and the triggering
    // event do not appear.
    EXPECT_EQ(directivesig::canonicalEncoding(d),
              lengthPrefixed({"zeph-directive-v2", "act-1", "1", "acme", "acme-C02TEST", "k1", "pid", "4242", "1700000000000", "AB12",
                              "1699999999", "tool", "0", "evt-9", "1", "0", "/bin/tool"}));
    const ossl::Key key = keyFromSeed(0);
    // Ed25519 is deterministic; this value was computed by another implementation.
    EXPECT_EQ(hex(directivesig::sign(d, key.get())),
              "555c843b7f0a5a574d9c8c0bcd397f03f0bb64ea1422f4463db91dfc81aa00851c0db74802b7a2f6afbf9395343d69d5"
              "01ad0c427363ce12747b75b9318ce706");
}

TEST(DirectiveSignature, NetworkAndIntegrityKeysAreBound) {
    Edr::EventResponse d;
    Edr::Network::Details network;
    network.eventType = 1;
    network.info.src = {"10.0.0.1", 22, "x"};
    network.info.dst = {"10.0.0.2", 50000, "y"};
    network.info.connection.protocol = "tcp";
    d.event.payload = network;
    // The search is for one contiguous run, so the order of the six fields is checked as well as
    // their presence. Both end points are included whatever the direction, and the third member of
    // each node, "x" and "y", is not.
    EXPECT_NE(directivesig::canonicalEncoding(d).find(lengthPrefixed({"1", "10.0.0.1", "22", "10.0.0.2", "50000", "tcp"})),
              std::string::npos);
    Edr::FileIntegrity::Details fim;
    fim.attributes.path = "/etc/hosts";
    // Assigning another payload replaces the network one, so the encoding must now end in the
    // integrity path.
    d.event.payload = fim;
    const std::string encoding = directivesig::canonicalEncoding(d);
    // "/etc/hosts" is 10 bytes and its length prefix 4, hence the last 14 bytes.
    EXPECT_EQ(encoding.substr(encoding.size() - 14), lengthPrefixed({"/etc/hosts"}));
}

// Keeps one verifier for a whole test while the keys file changes underneath it, so the tests also
// show that changes to the file are noticed without a new verifier.
class KeysFile : public ::testing::Test {
protected:
    void SetUp() override {
        signer = keyFromSeed(0);
        other = keyFromSeed(100);
        // Just the signer's key is listed; the other key is held back for signatures that must
        // fail and for the rotation.
        writeKeys({{"k1", ossl::publicKeyPem(signer.get())}});
    }
    void writeKeys(const nlohmann::json& keys) {
        // The mode is set explicitly after the write, so neither the umask nor a mode left by an
        // earlier step decides whether the file is trusted.
        const std::string place = root.writeFile(kDirectiveKeysFile, keys.dump());
        ::chmod(place.c_str(), 0644);
    }
    Edr::EventResponse signedDirective() {
        Edr::EventResponse d = golden();
        // Signing comes last because the signature covers the fields as they stand at that moment;
        // a later change to a covered field makes it invalid.
        d.signature = directivesig::sign(d, signer.get());
        return d;
    }
    // Folds the result into one string, so a test can compare success and each failure reason in
    // the same way.
    std::string verify(const Edr::EventResponse& d) {
        std::string error;
        return verifier.verify(d, error) ? "ok" : error;
    }

    // Declared before the verifier, so the temporary root exists when the verifier is built and
    // outlives it.
    zeph::testing::TempRoot root;
    ossl::Key signer, other;
    directivesig::DirectiveVerifier verifier{std::string(kDirectiveKeysFile)};
};

TEST_F(KeysFile, EveryFieldActedOnIsBound) {
    ASSERT_EQ(verify(signedDirective()), "ok");
    // Each change is made after signing and the directive is not signed again. The digest case
    // alters nothing but letter case, which shows that the signature covers the text as sent and
    // not a normalised form.
    const std::vector<std::pair<const char*, std::function<void(Edr::EventResponse&)>>> changes = {
        {"action id", [](auto& d) { d.action_id += "x"; }},
        {"command", [](auto& d) { d.command = Edr::Command::UNBLOCK; }},
        {"org", [](auto& d) { d.org_id = "other"; }},
        {"agent", [](auto& d) { d.agent_uid = "acme-C02OTHER"; }},
        {"target kind", [](auto& d) { d.target_kind = "path"; }},
        {"target ref", [](auto& d) { d.target_ref = "4243"; }},
        {"expiry", [](auto& d) { d.expires_at_ms += 1; }},
        {"image digest", [](auto& d) { d.expected_image_sha256 = "ab12"; }},
        {"created time", [](auto& d) { d.expected_created_time = 0; }},
        {"proc name", [](auto& d) { d.expected_proc_name = "tool2"; }},
        {"isolate", [](auto& d) { d.systemIsolate = true; }},
        {"event uid", [](auto& d) { d.event.header.event_uid = "evt-8"; }},
        {"category", [](auto& d) { d.event.category = 2; }},
        {"payload kind", [](auto& d) {
             // The path and the category stay the same and just the payload type differs, so the
             // type must be bound on its own; otherwise a process directive could be turned into a
             // file one.
             Edr::File::Details file;
             file.fileInfo.basicFileInfo.filePath = "/bin/tool";
             d.event.payload = file;
         }},
        {"block key", [](auto& d) { std::get<Edr::Process::Details>(d.event.payload).appInfo.filePath = "/bin/Tool"; }},
        {"flipped signature bit", [](auto& d) { d.signature[10] ^= 1; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        Edr::EventResponse d = signedDirective();
        change(d);
        EXPECT_EQ(verify(d), "signature verification failed: signature does not match");
    }
    // Fields carried but not acted on are free to differ.
    Edr::EventResponse d = signedDirective();
    d.cursor = 99;
    d.triggering_event = "changed";
    // The pid within the payload differs from the signed one, yet the directive verifies, because
    // the path is what the signature takes from a process payload.
    std::get<Edr::Process::Details>(d.event.payload).pid = 1;
    EXPECT_EQ(verify(d), "ok");
}

TEST_F(KeysFile, KeyLookupAndSignatureShape) {
    Edr::EventResponse d = signedDirective();
    // Changed after signing, so the signature is wrong too; the error shows that the key lookup
    // comes before the signature check.
    d.sign_key_id = "k2";
    EXPECT_EQ(verify(d), "signature verification failed: unknown key id 'k2'");
    d = signedDirective();
    d.signature.pop_back();
    // An Ed25519 signature is 64 bytes, so one byte less is reported as 63 and is refused by its
    // length.
    EXPECT_EQ(verify(d), "signature verification failed: bad signature length 63");
    d.signature = std::string(100000, 'x');
    EXPECT_EQ(verify(d), "signature verification failed: bad signature length 100000");
    d = golden();
    // The length is right and "k1" is listed, but the signature was made with another key, so the
    // failure comes from the cryptographic check itself.
    d.signature = directivesig::sign(d, other.get());
    EXPECT_EQ(verify(d), "signature verification failed: signature does not match");
}

TEST_F(KeysFile, FileChangesAreSeenAndBadEntriesLeftOut) {
    EXPECT_EQ(verify(signedDirective()), "ok");
    // Rotated: the old key no longer verifies; a non-Ed25519 or garbage entry is no key.
    ossl::Key ec(EVP_EC_gen("P-256"));
    // k1 now names the other key, k2 holds a P-256 key, k3 is not PEM and k4 is not even a string.
    // The bad entries do not spoil the file: k1 is still found, and the old signature fails
    // against its new key.
    writeKeys({{"k1", ossl::publicKeyPem(other.get())}, {"k2", ossl::publicKeyPem(ec.get())}, {"k3", "junk"}, {"k4", 5}});
    EXPECT_EQ(verify(signedDirective()), "signature verification failed: signature does not match");
    Edr::EventResponse d = signedDirective();
    d.sign_key_id = "k2";
    // Signed again after the key id changed, so the unusable k2 entry is what is left to fail.
    d.signature = directivesig::sign(d, signer.get());
    EXPECT_EQ(verify(d), "signature verification failed: unknown key id 'k2'");
}

TEST_F(KeysFile, UntrustedOrMissingFileVerifiesNothing) {
    const std::string place = root.at(kDirectiveKeysFile);
    // Each arrange step spoils a file that was good until then. For content that does not parse
    // the expected text stops at "key file", which leaves the parser's own message out of the
    // comparison.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string startsWith;
    } cases[] = {
        {"writable by others", [&] { ::chmod(place.c_str(), 0666); }, "signature verification failed: key file not trusted"},
        {"folder writable by others",
         [&] { ::chmod(std::filesystem::path(place).parent_path().c_str(), 0777); },
         "signature verification failed: key file not trusted"},
        {"owned by another user", [&] { ASSERT_EQ(::chown(place.c_str(), 1234, 0), 0); },
         "signature verification failed: key file not trusted"},
        {"missing", [&] { std::filesystem::remove(place); }, "signature verification failed: key file not trusted"},
        {"not JSON", [&] { root.writeFile(kDirectiveKeysFile, "{nope"); }, "signature verification failed: key file"},
        {"an array", [&] { root.writeFile(kDirectiveKeysFile, "[]"); },
         "signature verification failed: key file is not a JSON object"},
        {"too deep", [&] { root.writeFile(kDirectiveKeysFile, std::string(100000, '[')); },
         "signature verification failed: key file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shows that the file was good before the step, so the failure below belongs to this case,
        // and that the repair after the previous case worked.
        ASSERT_EQ(verify(signedDirective()), "ok");
        c.arrange();
        const std::string result = verify(signedDirective());
        // rfind with position 0 matches at the start or not at all, which makes it a prefix test.
        EXPECT_EQ(result.rfind(c.startsWith, 0), 0u) << result;
        // Put it back.
        ::chmod(std::filesystem::path(place).parent_path().c_str(), 0755);
        // Brings back the content and the 0644 mode, and creates the file again after the case
        // that removed it.
        writeKeys({{"k1", ossl::publicKeyPem(signer.get())}});
        // Undoes the case that gave the file to another user. Changing owners needs root, so this
        // test has to run as root.
        ASSERT_EQ(::chown(place.c_str(), 0, 0), 0);
    }
}

}  // namespace
