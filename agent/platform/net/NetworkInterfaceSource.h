#pragma once
// The machine's network interfaces as the system configuration lists them: in order, each with
// the display name of its hardware port and its BSD name when it has them.

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct NetworkInterfaceEntry {
    std::optional<std::string> displayName;  // e.g. "Wi-Fi"
    std::optional<std::string> bsdName;      // e.g. "en0"
};

class NetworkInterfaceSource {
public:
    virtual ~NetworkInterfaceSource() = default;
    // Every interface in order; nothing when the list could not be taken.
    virtual std::optional<std::vector<NetworkInterfaceEntry>> copyAllInterfaces() = 0;
};

// The daemon's source here: this machine's interfaces (getifaddrs) under their own names, so no
// port is named "Wi-Fi" and a Wi-Fi block takes no interface down on a development machine.
class IfaddrsNetworkInterfaceSource final : public NetworkInterfaceSource {
public:
    std::optional<std::vector<NetworkInterfaceEntry>> copyAllInterfaces() override;
};

// The source the daemon's modules use unless they are given another.
NetworkInterfaceSource& systemNetworkInterfaces();

}  // namespace platform
