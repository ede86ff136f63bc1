#pragma once
// A response-command handler wired to real parts: the loopback event backend (which signs its
// directives), a spool file, a trusted keys file under a scratch path root, and an identity of
// organisation "acme". Shared by the handler's tests and the child program that is killed
// mid-KILL.

#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "EdrChannelRig.h"
#include "EventBackendStandIn.h"
#include "edr/EventLogging.h"
#include "edr/GrpcClient.h"
#include "hwinfo/HwInfo.h"
#include "ossl/OpenSslHandles.h"
#include "paths/ZephPaths.h"
#include "platform/clock/Clock.h"
#include "proto/EventWire.h"
#include "proto/gen/event_log.pb.h"
#include "responseExecute/BlockListManager.h"
#include "responseExecute/DirectiveSignature.h"
#include "responseExecute/EventResponseHandler.h"
#include "systemInfo/SystemInfo.h"

namespace handlertest {

inline constexpr const char* kKeyId = "k1";

// The backend's signing key: fixed, so every process of a test agrees on it.
inline ossl::Key signingKey() {
    unsigned char seed[32];
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(7 * i + 1);
    return ossl::Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed));
}

// Writes the keys file and the enrolment key under the current path root.
inline void writeTrustedFiles() {
    const ossl::Key key = signingKey();
    const nlohmann::json keys = {{kKeyId, ossl::publicKeyPem(key.get())}};
    for (const auto& [fixed, text] : {std::pair{zeph::paths::kDirectiveKeysFile, keys.dump()},
                                      std::pair{zeph::paths::kEnrolmentKeyFile, std::string("acme_secret\n")}}) {
        const std::filesystem::path place = zeph::paths::resolve(fixed);
        std::filesystem::create_directories(place.parent_path());
        std::ofstream(place) << text;
        ::chmod(place.c_str(), 0644);
    }
}

// Everything a handler needs, built over a target and a spool path.
struct HandlerParts {
    HandlerParts(const std::string& target, const GrpcTlsConfig& tls, const std::string& spoolPath,
                 platform::Clock& clock)
        : spool(client, clock) {
        std::string err;
        if (!client.init(target, tls, err)) throw std::runtime_error(err);
        if (!spool.init(spoolPath, err)) throw std::runtime_error(err);
        registry.platformSerial = "SERIAL-1";
        hardware = std::make_unique<HwInfo>(registry);
        identity = std::make_unique<SystemInfo>(zeph::paths::resolve(zeph::paths::kEnrolmentKeyFile), *hardware,
                                                [] { return std::string("test-host"); });
        if (!identity->initSystemInfo(err)) throw std::runtime_error(err);
    }

    EventResponseHandler::Parts parts(platform::Clock& clock) {
        return EventResponseHandler::Parts{client, spool, lists, *identity, verifier, clock, std::chrono::milliseconds(5000), {}};
    }

    GrpcClient client;
    EventLogging spool;
    BlockListManager lists;
    platform::hw::FakeHardwareRegistry registry;
    std::unique_ptr<HwInfo> hardware;
    std::unique_ptr<SystemInfo> identity;
    directivesig::DirectiveVerifier verifier{std::string(zeph::paths::kDirectiveKeysFile)};
};

}  // namespace handlertest
