/*
 * Signs directives and verifies them with Ed25519 over a canonical byte string built from their
 * fields. Signer and verifier both call canonicalEncoding, so they agree on the message without
 * depending on how the directive was transported. The verifier finds the public key by the
 * directive's key id in a map loaded from a JSON file. That map is cached between calls and loaded
 * again when the file's stamp changes.
 */
#include "responseExecute/DirectiveSignature.h"

#include <openssl/err.h>
#include <sys/stat.h>

#include <variant>

#include "UnixSocket/TrustedPath.h"
#include "coreUtility/BoundedJson.h"
#include "coreUtility/JsonFile.h"
#include "paths/ZephPaths.h"

namespace directivesig {
namespace {

// The first field of every message. It keeps a signature made for another purpose or encoding from
// matching here, so a change to the encoding calls for a new value.
constexpr std::string_view kDomain = "zeph-directive-v2";
constexpr std::size_t kKeyIdInError = 64;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kKeysFileMaxBytes = 1024 * 1024;

class Encoder {
public:
    // Writes a 4-byte big-endian length, then the bytes: "ab" becomes 00 00 00 02 61 62. The
    // length keeps field borders apart; without it "ab","c" and "a","bc" would give the same
    // message.
    Encoder& field(std::string_view bytes) {
        const auto size = static_cast<std::uint32_t>(bytes.size());
        for (int shift = 24; shift >= 0; shift -= 8) out_ += static_cast<char>((size >> shift) & 0xff);
        out_.append(bytes);
        return *this;
    }
    // Numbers go in as decimal text, so 443 is the three-byte field "443" and neither integer
    // width nor byte order affects the result.
    template <typename Int>
    Encoder& number(Int value) {
        return field(std::to_string(value));
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Covers the payload fields from which BlockListManager takes its keys and the network direction.
// If that class starts to read another field, it belongs here too, on both the signing and the
// verifying side. Other payload types add nothing.
void blockKeys(Encoder& encoder, const Edr::Payload& payload) {
    if (const auto* process = std::get_if<Edr::Process::Details>(&payload)) {
        encoder.field(process->appInfo.filePath);
    } else if (const auto* file = std::get_if<Edr::File::Details>(&payload)) {
        encoder.field(file->fileInfo.basicFileInfo.filePath);
    } else if (const auto* network = std::get_if<Edr::Network::Details>(&payload)) {
        encoder.number(network->eventType)
            .field(network->info.src.ip)
            .number(network->info.src.port)
            .field(network->info.dst.ip)
            .number(network->info.dst.port)
            .field(network->info.connection.protocol);
    } else if (const auto* integrity = std::get_if<Edr::FileIntegrity::Details>(&payload)) {
        encoder.field(integrity->attributes.path);
    }
}

// Identifies the file's present state. The inode tells a file renamed into place from the old one
// even when size and modification time agree. Empty when stat fails.
std::string fileStamp(const std::string& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return {};
    return std::to_string(facts.st_dev) + ":" + std::to_string(facts.st_ino) + ":" + std::to_string(facts.st_size) +
           ":" + std::to_string(facts.st_mtim.tv_sec) + "." + std::to_string(facts.st_mtim.tv_nsec) + ":" +
           std::to_string(facts.st_ctim.tv_sec) + "." + std::to_string(facts.st_ctim.tv_nsec);
}

}  // namespace

// The order of the fields is part of the format: moving, adding or removing one invalidates
// existing signatures. The payload's variant index is encoded as well, so reordering the variant's
// alternatives has the same effect.
std::string canonicalEncoding(const Edr::EventResponse& directive) {
    Encoder encoder;
    encoder.field(kDomain)
        .field(directive.action_id)
        .number(static_cast<std::int32_t>(directive.command))
        .field(directive.org_id)
        .field(directive.agent_uid)
        .field(directive.sign_key_id)
        .field(directive.target_kind)
        .field(directive.target_ref)
        .number(directive.expires_at_ms)
        .field(directive.expected_image_sha256)
        .number(directive.expected_created_time)
        .field(directive.expected_proc_name)
        .field(directive.systemIsolate ? "1" : "0")
        .field(directive.event.header.event_uid)
        .number(directive.event.category)
        .number(directive.event.payload.index());
    blockKeys(encoder, directive.event.payload);
    return encoder.take();
}

std::string sign(const Edr::EventResponse& directive, EVP_PKEY* privateKey) {
    const std::string message = canonicalEncoding(directive);
    ossl::MdContext context(EVP_MD_CTX_new());
    std::string signature(kSignatureBytes, '\0');
    std::size_t length = signature.size();
    // Ed25519 hashes internally, so OpenSSL needs a null digest and the one-shot call. `length`
    // goes in as the buffer size and comes back as the bytes written.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, privateKey) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        ossl::fail("cannot sign the directive");
    }
    signature.resize(length);
    return signature;
}

// `keys` is replaced only on success and stays as it was on any failure. An object without a
// usable key still succeeds, with an empty map.
bool loadKeys(std::string_view fixedPath, std::map<std::string, ossl::Key>& keys, std::string& why) {
    const trustedpath::Verdict verdict = trustedpath::checkFile(fixedPath);
    if (!verdict.trusted) {
        why = "key file not trusted: " + verdict.reason;
        return false;
    }
    const std::string path = zeph::paths::resolve(fixedPath);
    std::string text, error;
    if (!coreUtility::readRegularFile(path, kKeysFileMaxBytes, text, error)) {
        why = "key file unreadable: " + error;
        return false;
    }
    nlohmann::json document;
    boundedJson::Limits limits;
    limits.maxBytes = kKeysFileMaxBytes;
    if (!boundedJson::parse(text, limits, "key file", document, error)) {
        why = error;
        return false;
    }
    if (!document.is_object()) {
        why = "key file is not a JSON object";
        return false;
    }
    std::map<std::string, ossl::Key> loaded;
    for (const auto& [id, pem] : document.items()) {
        if (!pem.is_string()) continue;
        ossl::Key key = ossl::publicKeyFromPem(pem.get_ref<const std::string&>());
        // Entries that are not strings, do not parse or hold another key type are skipped, so one
        // bad entry does not disable the rest.
        if (key && EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519) loaded.emplace(id, std::move(key));
    }
    keys = std::move(loaded);
    return true;
}

DirectiveVerifier::DirectiveVerifier(std::string fixedKeysPath) : fixedPath_(std::move(fixedKeysPath)) {}

std::shared_ptr<const DirectiveVerifier::KeyMap> DirectiveVerifier::currentKeys(std::string& why) {
    // Checked at every call: a file that lost its trust stops verifying at once.
    const trustedpath::Verdict verdict = trustedpath::checkFile(fixedPath_);
    // Taken before the file is read. If the file is replaced in between, the new keys are kept
    // under the old stamp and the next call loads again; the other order could keep old keys under
    // a new stamp.
    const std::string stamp = verdict.trusted ? fileStamp(zeph::paths::resolve(fixedPath_)) : std::string();
    std::lock_guard lock(mutex_);
    if (!verdict.trusted) {
        keys_.reset();
        loadedStamp_.clear();
        why = "key file not trusted: " + verdict.reason;
        return nullptr;
    }
    // An empty stamp never matches, so a failed stat leads to a fresh load instead of reuse. The
    // returned shared pointer keeps the map alive for its caller even if another thread resets the
    // cache.
    if (keys_ && !stamp.empty() && stamp == loadedStamp_) return keys_;
    // Cleared before loading, so a failed load leaves no earlier keys in use.
    keys_.reset();
    loadedStamp_.clear();
    auto loaded = std::make_shared<KeyMap>();
    if (!loadKeys(fixedPath_, *loaded, why)) return nullptr;
    keys_ = std::move(loaded);
    loadedStamp_ = stamp;
    return keys_;
}

bool DirectiveVerifier::verify(const Edr::EventResponse& directive, std::string& error) {
    const auto fail = [&error](const std::string& why) {
        error = "signature verification failed: " + why;
        return false;
    };
    std::string why;
    const std::shared_ptr<const KeyMap> keys = currentKeys(why);
    if (!keys) return fail(why);
    const auto key = keys->find(directive.sign_key_id);
    if (key == keys->end()) {
        const std::string& id = directive.sign_key_id;
        // The id comes from the directive, so the message carries at most its first 64 bytes.
        return fail("unknown key id '" + (id.size() <= kKeyIdInError ? id : id.substr(0, kKeyIdInError) + "...") + "'");
    }
    if (directive.signature.size() != kSignatureBytes) {
        return fail("bad signature length " + std::to_string(directive.signature.size()));
    }
    const std::string message = canonicalEncoding(directive);
    ossl::MdContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key->second.get()) != 1) {
        return fail("verifier unavailable");
    }
    if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(directive.signature.data()),
                         directive.signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()) != 1) {
        // A failed verification can leave entries in the thread's OpenSSL error queue, which a
        // later call could mistake for its own.
        ERR_clear_error();
        return fail("signature does not match");
    }
    return true;
}

}  // namespace directivesig
