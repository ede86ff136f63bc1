/*
 * Builds one event per network interface from getifaddrs, the interface attributes under sysfs,
 * the route tables and the resolver file. getifaddrs returns a flat list in which an interface can
 * appear several times, so collect merges the records by name and reads the attributes when a name
 * first appears. Gateways and name servers are system-wide and are copied to every interface. A
 * failed read of these extras leaves an empty list or a zero and does not fail the pass.
 */
#include "networkInterfaces/NetworkInterfaceCollector.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <unordered_map>

#include "coreUtility/JsonFile.h"
#include "log.h"
#include "networkInfo/NetworkConnectionCollector.h"

namespace netif {

namespace {

constexpr std::size_t kMaxResolverBytes = 1u << 20;
constexpr std::size_t kMaxRouteBytes = 16u << 20;

// The views point into the line, so the text behind it must outlive them. The carriage return
// counts as a separator, so CRLF line ends leave none on the last word.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = line.find_first_of(" \t\r");
        out.push_back(line.substr(0, end));
        if (end == std::string_view::npos) break;
        line.remove_prefix(end);
    }
    return out;
}

// A last line without a newline is visited too, and a final newline adds no empty line. Blank
// lines in between do reach the visitor.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        visit(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

bool hexNumber(std::string_view text, unsigned& out) {
    if (text.empty() || text.size() > 8) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// Tests that the route is up and leads through a gateway; the callers check that its destination
// is the default one. RTF_UP is 1 and RTF_GATEWAY is 2, so "0003" passes and "0001", a directly
// attached network, does not.
bool defaultRouteFlags(std::string_view text) {
    unsigned flags = 0;
    return hexNumber(text, flags) && (flags & RTF_UP) && (flags & RTF_GATEWAY);
}

// A file that cannot be read looks like an empty one, so the parsers return an empty list and the
// pass goes on.
std::string readText(const std::string& path, std::size_t maxBytes) {
    std::string text;
    std::string error;
    if (!coreUtility::readRegularFile(path, maxBytes, text, error)) return {};
    return text;
}

}  // namespace

std::uint8_t prefixFromMaskV4(const sockaddr* mask) {
    if (!mask || mask->sa_family != AF_INET) return 0;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr, sizeof bits);
    return static_cast<std::uint8_t>(std::popcount(bits));
}

std::uint8_t prefixFromMaskV6(const sockaddr* mask) {
    if (!mask || mask->sa_family != AF_INET6) return 0;
    const auto* bytes = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
    int count = 0;
    for (int i = 0; i < 16; ++i) count += std::popcount(static_cast<unsigned>(bytes[i]));
    return static_cast<std::uint8_t>(count);
}

std::vector<std::string> dnsServersOf(std::string_view resolverText) {
    std::vector<std::string> servers;
    forEachLine(resolverText, [&](std::string_view line) {
        // The empty test comes first because front() on an empty view is undefined. The keyword
        // has to start the line, so an indented entry is passed over.
        if (line.empty() || line.front() == '#' || line.front() == ';' || !line.starts_with("nameserver")) return;
        const auto parts = words(line);
        if (parts.size() >= 2) servers.emplace_back(parts[1]);
    });
    return servers;
}

std::vector<std::string> ipv4DefaultGatewaysOf(std::string_view routeText) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    std::vector<std::string> gateways;
    forEachLine(routeText, [&](std::string_view line) {
        const auto fields = words(line);
        // The header line needs no test of its own: "Flags" is not a hex number, so it fails here.
        // A line cut off before its eighth column is dropped too.
        if (fields.size() < 8 || !defaultRouteFlags(fields[3])) return;
        // The table prints addresses as host-order words, like the socket tables, so their
        // converter serves here. Malformed text comes back empty and is skipped by the same
        // comparison.
        if (netconn::hexBeIpV4(fields[1]) != "0.0.0.0") return;
        std::string gateway = netconn::hexBeIpV4(fields[2]);
        if (!gateway.empty()) gateways.push_back(std::move(gateway));
    });
    return gateways;
}

std::vector<std::string> ipv6DefaultGatewaysOf(std::string_view routeText) {
    // destination prefix source prefix next-hop metric refcount use flags interface; the
    // addresses as 16 bytes in order.
    const auto bytesOf = [](std::string_view hex, in6_addr& address) {
        if (hex.size() != 32) return false;
        // Two digits per byte, already in network order, so no host-order word has to be undone as
        // in the IPv4 table: digits 30 and 31 fill byte 15.
        for (std::size_t i = 0; i < 16; ++i) {
            unsigned byte = 0;
            if (!hexNumber(hex.substr(i * 2, 2), byte)) return false;
            address.s6_addr[i] = static_cast<std::uint8_t>(byte);
        }
        return true;
    };
    std::vector<std::string> gateways;
    forEachLine(routeText, [&](std::string_view line) {
        const auto fields = words(line);
        if (fields.size() < 10 || !defaultRouteFlags(fields[8])) return;
        in6_addr destination{};
        in6_addr nextHop{};
        if (!bytesOf(fields[0], destination) || !bytesOf(fields[4], nextHop)) return;
        if (!IN6_IS_ADDR_UNSPECIFIED(&destination)) return;
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (::inet_ntop(AF_INET6, &nextHop, text.data(), text.size())) gateways.emplace_back(text.data());
    });
    return gateways;
}

}  // namespace netif

namespace {

constexpr const char* kTag = "EDR";

bool startsWithAny(const std::string& name, std::initializer_list<std::string_view> prefixes) {
    for (const std::string_view prefix : prefixes) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

// Reads six bytes, so the caller checks the length first. Six pairs of digits, five colons and the
// terminator fill the 18 characters.
std::string macText(const unsigned char* bytes) {
    std::array<char, 18> text{};
    std::snprintf(text.data(), text.size(), "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text.data();
}

}  // namespace

NetworkInterfaceCollector::NetworkInterfaceCollector() : NetworkInterfaceCollector(Sources{}) {}
NetworkInterfaceCollector::NetworkInterfaceCollector(Sources sources) : sources_(std::move(sources)) {}

// The order decides where tests overlap. The loopback flag wins over the name, and the wireless
// test precedes the wired prefixes, so a wireless card whose name starts with "en" gets 2 rather
// than 1. A name that matches nothing gives 0.
int NetworkInterfaceCollector::detectType(const std::string& name, unsigned flags) const {
    if ((flags & IFF_LOOPBACK) || name.starts_with("lo")) return 3;
    if (startsWithAny(name, {"utun", "gif", "stf", "ipsec", "tun", "tap"})) return 4;
    if (name.starts_with("ppp")) return 5;
    if (isWifiMedia(name)) return 2;
    if (startsWithAny(name, {"en", "eth"})) return 1;
    return 0;
}

bool NetworkInterfaceCollector::isWifiMedia(const std::string& name) const {
    // The name becomes part of a path, so one that would lead out of the interface's own folder is
    // refused before the file system is asked.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
    struct stat info {};
    const std::string folder = sources_.sysClassNet + "/" + name;
    return ::stat((folder + "/wireless").c_str(), &info) == 0 || ::stat((folder + "/phy80211").c_str(), &info) == 0;
}

// The socket carries no traffic; the ioctl just needs a descriptor to reach the network stack. 0
// stands for an unknown MTU, whichever call failed.
std::uint32_t NetworkInterfaceCollector::readMtu(const std::string& name) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    ifreq request{};
    // One byte less than the zeroed array, so the name stays terminated even when it is cut.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const bool ok = ::ioctl(fd, SIOCGIFMTU, &request) == 0 && request.ifr_mtu > 0;
    ::close(fd);
    return ok ? static_cast<std::uint32_t>(request.ifr_mtu) : 0;
}

// The file holds megabits per second as text: "1000" and a newline give 1,000,000,000. Zero means
// the speed is unknown.
std::uint64_t NetworkInterfaceCollector::readLinkSpeedBps(const std::string& name) const {
    if (name.empty() || name.find('/') != std::string::npos) return 0;
    // Attribute files report a size of one page; an interface without a link fails the read.
    std::string text;
    std::string error;
    if (!coreUtility::readRegularFile(sources_.sysClassNet + "/" + name + "/speed", 4096, text, error)) return 0;
    std::int64_t megabits = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(begin, end, megabits);
    // The number is signed so that the -1 the kernel can report for an unknown speed parses and
    // then becomes 0. After the digits, just a newline or the end is accepted.
    if (failure != std::errc() || megabits <= 0 || (stop != end && *stop != '\n')) return 0;
    return static_cast<std::uint64_t>(megabits) * 1'000'000u;
}

std::vector<std::string> NetworkInterfaceCollector::readDnsServers() const {
    return netif::dnsServersOf(netif::readText(sources_.resolverFile, netif::kMaxResolverBytes));
}

std::vector<std::string> NetworkInterfaceCollector::readIpv4Gateways() const {
    return netif::ipv4DefaultGatewaysOf(netif::readText(sources_.ipv4Routes, netif::kMaxRouteBytes));
}

std::vector<std::string> NetworkInterfaceCollector::readIpv6Gateways() const {
    return netif::ipv6DefaultGatewaysOf(netif::readText(sources_.ipv6Routes, netif::kMaxRouteBytes));
}

bool NetworkInterfaceCollector::collect(std::vector<Edr::Event>& events, std::string& error) {
    try {
        LOG_INFO(LOGGER, "[Tag: {}] NetworkInterfaceCollector: enumerating interfaces via getifaddrs", kTag);
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) {
            error = "getifaddrs failed";
            LOG_ERROR(LOGGER, "[Tag: {}] NetworkInterfaceCollector: {}", kTag, error);
            return false;
        }
        // Frees the list on each way out, exceptions included.
        const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, ::freeifaddrs);
        std::vector<Edr::NetworkInterface::Details> interfaces;
        std::unordered_map<std::string, std::size_t> indexOf;
        for (const ifaddrs* record = list; record; record = record->ifa_next) {
            // getifaddrs may give a null address for an interface that has none, and the switch
            // below reads the family through that pointer. An interface with no other record
            // produces no event.
            if (!record->ifa_addr || !record->ifa_name || !*record->ifa_name) continue;
            const std::string name = record->ifa_name;
            // The stored index is the place the new element takes at the push_back below. An index
            // stays valid when the vector grows, while a pointer to an element would not.
            auto [slot, added] = indexOf.emplace(name, interfaces.size());
            if (added) {
                Edr::NetworkInterface::Details details;
                details.eventType = 1;
                details.name = details.adapterId = details.description = name;
                details.status = (record->ifa_flags & IFF_UP) ? 1 : 2;
                details.ifType = detectType(name, record->ifa_flags);
                details.mtu = readMtu(name);
                details.linkSpeedBps = readLinkSpeedBps(name);
                interfaces.push_back(std::move(details));
            }
            Edr::NetworkInterface::Details& details = interfaces[slot->second];
            switch (record->ifa_addr->sa_family) {
                case AF_INET: {
                    std::array<char, INET_ADDRSTRLEN> text{};
                    const auto* address = reinterpret_cast<const sockaddr_in*>(record->ifa_addr);
                    if (!::inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size())) break;
                    details.addresses.push_back({text.data(), 4, netif::prefixFromMaskV4(record->ifa_netmask)});
                    break;
                }
                case AF_INET6: {
                    std::array<char, INET6_ADDRSTRLEN> text{};
                    const auto* address = reinterpret_cast<const sockaddr_in6*>(record->ifa_addr);
                    if (!::inet_ntop(AF_INET6, &address->sin6_addr, text.data(), text.size())) break;
                    details.addresses.push_back({text.data(), 6, netif::prefixFromMaskV6(record->ifa_netmask)});
                    break;
                }
                case AF_PACKET: {
                    const auto* link = reinterpret_cast<const sockaddr_ll*>(record->ifa_addr);
                    // Other lengths are skipped because macText reads six bytes; a loopback device
                    // has no real hardware address, so its field stays unset.
                    if (link->sll_halen == 6 && link->sll_hatype != ARPHRD_LOOPBACK) details.macAddress = macText(link->sll_addr);
                    break;
                }
                default: break;
            }
        }
        const std::vector<std::string> v4Gateways = readIpv4Gateways();
        const std::vector<std::string> v6Gateways = readIpv6Gateways();
        const std::vector<std::string> dnsServers = readDnsServers();
        const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
        events.reserve(events.size() + interfaces.size());
        for (Edr::NetworkInterface::Details& details : interfaces) {
            details.gateways = v4Gateways;
            details.gateways.insert(details.gateways.end(), v6Gateways.begin(), v6Gateways.end());
            details.dnsServers = dnsServers;
            Edr::Event event;
            event.category = 6;
            event.header.time_unix_ms = nowMs;
            // Moving the details out leaves the vector's length as it was, so the count logged
            // below still holds.
            event.payload = std::move(details);
            events.push_back(std::move(event));
        }
        LOG_INFO(LOGGER, "[Tag: {}] NetworkInterfaceCollector: collected {} interfaces", kTag, interfaces.size());
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        LOG_ERROR(LOGGER, "[Tag: {}] NetworkInterfaceCollector::collect exception: {}", kTag, error);
        return false;
    }
}
