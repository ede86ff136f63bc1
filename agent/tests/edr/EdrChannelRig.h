#pragma once
// What the event channel's tests share: a loopback event backend, the client's TLS settings for
// it (the server verified as backend.test against the test root), client certificate files and
// small events.

#include <chrono>
#include <filesystem>
#include <string>

#include "EventBackendStandIn.h"
#include "FileText.h"
#include "TestPki.h"
#include "edr/GrpcClient.h"
#include "proto/EdrEvent.h"

namespace edrtest {

inline constexpr std::chrono::seconds kWait{20};

inline GrpcTlsConfig tlsFor(const zeph::testing::EventBackendStandIn& backend) {
    GrpcTlsConfig tls;
    tls.enable = true;
    tls.caPath = backend.rootCaPath();
    tls.targetNameOverride = std::string(zeph::testing::kBackendHost);
    return tls;
}

// A scratch folder removed with the object.
struct ScratchDir {
    std::filesystem::path path{zeph::testing::makeTempDir("zeph-edr")};
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// A client certificate by the test client CA, written as files the channel reads.
inline GrpcTlsConfig withClientCert(GrpcTlsConfig tls, const ScratchDir& dir, const std::string& commonName) {
    const auto [certPath, keyPath] =
        zeph::testing::writeCertKey(dir.path, "client", zeph::testing::TestPki::shared().issueClientCert(commonName));
    tls.clientCertPath = certPath;
    tls.clientKeyPath = keyPath;
    return tls;
}

inline Edr::Event processEvent(const std::string& uid, std::uint32_t pid = 100) {
    Edr::Event event;
    event.header.event_uid = uid;
    event.category = 1;
    Edr::Process::Details details;
    details.pid = pid;
    details.cmdLine = "/usr/bin/true --n " + std::to_string(pid);
    event.payload = details;
    return event;
}

inline Edr::Event networkEvent(const std::string& uid) {
    Edr::Event event;
    event.header.event_uid = uid;
    event.category = 3;
    Edr::Network::Details details;
    details.info.src = {"10.0.0.2", 50123, ""};
    details.info.dst = {"93.184.216.34", 443, "example.org"};
    details.info.connection.protocol = "tcp";
    event.payload = details;
    return event;
}

inline Edr::Event logEvent(const std::string& uid, const std::string& message) {
    Edr::Event event;
    event.header.event_uid = uid;
    event.category = 7;
    Edr::LogCollector::Details details;
    details.location = "/var/log/system.log";
    details.message = message;
    event.payload = details;
    return event;
}

}  // namespace edrtest
