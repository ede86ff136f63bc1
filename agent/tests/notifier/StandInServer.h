#pragma once
// The daemon's view of the backend stand-in: the server configuration file that points at it and
// the HTTP clients that reach it.

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "BackendStandIn.h"
#include "notifier/BackendUploader.h"

namespace notifier_test {

// The server configuration file's content for a backend at `address` on `port`.
inline nlohmann::json serverConfig(const std::string& address, int port) {
    return nlohmann::json{{"server_address", address},
                          {"server_ip", "127.0.0.1"},
                          {"server_domain", "backend.test"},
                          {"fallback_server_ip", "127.0.0.2"},
                          {"server_port", port},
                          {"api_connection_timeout", 30},
                          {"app_version", "2.4.1"},
                          {"os", "macOS"},
                          {"os_version", "14.5"},
                          {"environment", "test"}};
}

// Clients that reach backend.test on loopback and trust the test root.
inline notifier_upload::HttpClientFactory standInClients(const zeph::testing::BackendStandIn& backend) {
    return [map = backend.hostAddrMap(), ca = backend.rootCaPath()](const std::string& baseUrl) {
        auto client = std::make_unique<httplib::Client>(baseUrl);
        client->set_hostname_addr_map(map);
        client->set_ca_cert_path(ca);
        return client;
    };
}

}  // namespace notifier_test
