#pragma once
// The backend signs every directive with Ed25519 over one canonical encoding of each field the
// agent acts on; the agent verifies before it trusts, stores or records anything about it.
//
// Encoding: a fixed sequence of fields, each a 4-byte big-endian length followed by its bytes,
// numbers in decimal: the domain tag, action id, command, organisation, agent id, key id, target kind,
// target ref, expiry, expected image digest, expected created time, expected process name,
// systemIsolate ("1"/"0"), the event's uid, its category, the payload kind, then the payload's
// block keys (process or file path; network event type, source ip and port, destination ip and
// port, protocol; file-integrity path; none for other payloads).
//
// Public keys come by id from the keys file ({"<id>": "<PEM>"}), read only when the file and
// every folder above it are root's and writable by no one else. No built-in key: without a
// trusted file nothing verifies.

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ossl/OpenSslHandles.h"
#include "proto/EdrChannel.h"

namespace directivesig {

std::string canonicalEncoding(const Edr::EventResponse& directive);

// The 64-byte signature of the directive's encoding with an Ed25519 private key; throws when
// OpenSSL fails.
std::string sign(const Edr::EventResponse& directive, EVP_PKEY* privateKey);

// The key file's Ed25519 keys by id; an entry that is not an Ed25519 public key is left out.
// False with the reason when the file is untrusted, unreadable or not a JSON object.
bool loadKeys(std::string_view fixedPath, std::map<std::string, ossl::Key>& keys, std::string& why);

class DirectiveVerifier {
public:
    // Reads the keys file at the fixed path (resolved under the path root).
    explicit DirectiveVerifier(std::string fixedKeysPath);
    DirectiveVerifier(const DirectiveVerifier&) = delete;
    DirectiveVerifier& operator=(const DirectiveVerifier&) = delete;

    // True when the signature verifies; else `error` = "signature verification failed: <why>".
    // The file is checked at every call and parsed again only when it changed.
    bool verify(const Edr::EventResponse& directive, std::string& error);

private:
    using KeyMap = std::map<std::string, ossl::Key>;
    // The keys in force, or null with the reason; the checks themselves run outside the lock.
    std::shared_ptr<const KeyMap> currentKeys(std::string& why);

    const std::string fixedPath_;
    std::mutex mutex_;
    std::shared_ptr<const KeyMap> keys_;
    std::string loadedStamp_;  // identity and change time of the file the keys came from
};

}  // namespace directivesig
