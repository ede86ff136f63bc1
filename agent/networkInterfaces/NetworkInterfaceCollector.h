#pragma once
// The machine's network interfaces: one network-interface event (category 6, "added") per
// interface with its kind, status, MTU, link speed, hardware address, addresses with prefix
// lengths, and the host's default gateways and DNS servers. Nothing survives between passes.
//
// Interfaces and addresses come from getifaddrs (packet entries give the MAC; a loopback hardware
// type counts as none), the MTU from SIOCGIFMTU; speed and the Wi-Fi test from the interface's
// folder under /sys/class/net, default gateways from the kernel route tables and name servers
// from the resolver file. The file sources are injectable.

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edr/EdrCollector.h"
#include "proto/EdrEvent.h"

class NetworkInterfaceCollector final : public EdrCollector {
public:
    struct Sources {
        std::string sysClassNet = "/sys/class/net";
        std::string ipv4Routes = "/proc/net/route";
        std::string ipv6Routes = "/proc/net/ipv6_route";
        std::string resolverFile = "/etc/resolv.conf";
    };

    NetworkInterfaceCollector();
    explicit NetworkInterfaceCollector(Sources sources);

    bool collect(std::vector<Edr::Event>& events, std::string& error) override;

    // 3 loopback, 4 tunnel, 5 PPP, 2 Wi-Fi, 1 Ethernet, 0 other; first match wins.
    int detectType(const std::string& name, unsigned flags) const;
    // 0 when it cannot be read.
    static std::uint32_t readMtu(const std::string& name);
    // The speed file's Mb/s in bits per second; 0 when unknown.
    std::uint64_t readLinkSpeedBps(const std::string& name) const;
    bool isWifiMedia(const std::string& name) const;

    std::vector<std::string> readDnsServers() const;
    std::vector<std::string> readIpv4Gateways() const;
    std::vector<std::string> readIpv6Gateways() const;

private:
    Sources sources_;
};

namespace netif {

// Set bits of a netmask; 0 when absent or of another family.
std::uint8_t prefixFromMaskV4(const sockaddr* mask);
std::uint8_t prefixFromMaskV6(const sockaddr* mask);

// The rules of the readers above on file text; malformed lines are skipped one by one.
std::vector<std::string> dnsServersOf(std::string_view resolverText);
std::vector<std::string> ipv4DefaultGatewaysOf(std::string_view routeText);
std::vector<std::string> ipv6DefaultGatewaysOf(std::string_view routeText);

}  // namespace netif
