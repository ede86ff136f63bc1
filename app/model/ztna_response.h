#pragma once
// The backend's address allocation for the secure-access tunnel: the device's tunnel address,
// its WireGuard keys and the gateway. Read from the backend's answer, never written back. The
// keys are secrets: nothing here formats them for a log.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

struct Config {
    std::optional<QString> ip;
    std::optional<QString> private_key;
    std::optional<QString> preshared_key;
    std::optional<QString> server_public_key;
    std::optional<QString> endpoint;
    std::optional<QString> dns_servers;
    std::optional<QString> allowed_ips;

    // Each member that is a text; anything else reads as none.
    static Config fromJson(const nlohmann::json& object);
    // The name of the first member holding a control character (a line feed would add lines to
    // the configuration text), or none.
    std::optional<QString> memberWithControlCharacter() const;
};

struct ZtnaResponse {
    std::optional<Config> config;  // none when absent, null or not an object

    static ZtnaResponse fromJson(const nlohmann::json& object);
};

// The largest allocation answer read.
inline constexpr std::size_t kMaxAllocationBytes = 64 * 1024;
// An allocation answer's body: a JSON object of at most kMaxAllocationBytes, else none.
std::optional<ZtnaResponse> readAllocation(const QByteArray& body);
