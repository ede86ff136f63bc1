// The interface collector: this machine's loopback, fixture route, ipv6_route and resolver files,
// prefix lengths and the kind-by-name table over a fixture interface folder.
#include "networkInterfaces/NetworkInterfaceCollector.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempRoot.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRoutes =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "wlan0\t00000000\t01000A0A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth1\t00000000\t0103A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"  // not up
    "eth2\t00000000\tZZ03A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"  // hostile
    "eth3\t00000000\n";
// These addresses are in network order, so nothing is reversed. Only the first row counts:
// destination ::, prefix 00, gateway fe80::1. The second is the on-link fe80::/64 route (hex 40 is
// 64), and the third has a gateway of the right length that ends in g, which is no hex digit.
constexpr const char* kIpv6Routes =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
    "00000400 00000001 00000000 00000003     eth0\n"
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "00000100 00000001 00000000 00000001     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe80000000000000000000000000000g "
    "00000400 00000001 00000000 00000003     eth0\n"
    "short line\n";
// Two of these lines yield a server. The bare keyword has no address, the line with a leading
// blank is not accepted, and the last one must lose its tab and trailing comment.
constexpr const char* kResolver =
    "# generated\n"
    "; comment\n"
    "nameserver 192.168.2.1\n"
    "nameserver\n"
    " nameserver 9.9.9.9\n"
    "search example.com\n"
    "nameserver 2001:db8::53\t# tab\n";

struct Fixture {
    zeph::testing::TempRoot root;
    NetworkInterfaceCollector::Sources sources;
    Fixture() {
        sources.sysClassNet = root.path() + "/sys";
        sources.ipv4Routes = root.writeFile("/route", kRoutes);
        sources.ipv6Routes = root.writeFile("/ipv6_route", kIpv6Routes);
        sources.resolverFile = root.writeFile("/resolv.conf", kResolver);
        // A subfolder marks en0 and wlan0 as wireless. Folders are made first because
        // std::ofstream does not create the parent of the file it opens.
        fs::create_directories(sources.sysClassNet + "/en0/wireless");
        fs::create_directories(sources.sysClassNet + "/wlan0/phy80211");
        fs::create_directories(sources.sysClassNet + "/eth0");
        std::ofstream(sources.sysClassNet + "/eth0/speed") << "1000\n";
        fs::create_directories(sources.sysClassNet + "/eth1");
        std::ofstream(sources.sysClassNet + "/eth1/speed") << "-1\n";
    }
};

TEST(NetworkInterfaceSources, RoutesAndResolverFixtures) {
    Fixture fixture;
    NetworkInterfaceCollector collector(fixture.sources);
    EXPECT_EQ(collector.readIpv4Gateways(), (std::vector<std::string>{"192.168.2.1", "10.10.0.1"}));
    EXPECT_EQ(collector.readIpv6Gateways(), (std::vector<std::string>{"fe80::1"}));
    EXPECT_EQ(collector.readDnsServers(), (std::vector<std::string>{"192.168.2.1", "2001:db8::53"}));
    // The speed file counts megabits, so 1000 becomes 1000 * 1,000,000 bits per second. The -1 of
    // eth1 and an interface without a folder both read as 0.
    EXPECT_EQ(collector.readLinkSpeedBps("eth0"), 1'000'000'000u);
    EXPECT_EQ(collector.readLinkSpeedBps("eth1"), 0u);
    EXPECT_EQ(collector.readLinkSpeedBps("none"), 0u);
    EXPECT_EQ(collector.readLinkSpeedBps("../eth0"), 0u);

    NetworkInterfaceCollector::Sources missing;
    // Only the three files point at a path that was never written; sysClassNet keeps its default.
    // A missing file gives an empty list, not an error.
    missing.ipv4Routes = missing.ipv6Routes = missing.resolverFile = fixture.root.at("/none");
    NetworkInterfaceCollector empty(missing);
    EXPECT_TRUE(empty.readIpv4Gateways().empty());
    EXPECT_TRUE(empty.readDnsServers().empty());
    fixture.root.writeFile("/big", std::string((1u << 20) + 1, '#'));
    missing.resolverFile = fixture.root.at("/big");
    EXPECT_TRUE(NetworkInterfaceCollector(missing).readDnsServers().empty());
}

TEST(NetworkInterfaceSources, KindByNameTable) {
    Fixture fixture;
    NetworkInterfaceCollector collector(fixture.sources);
    // x0 gets 3 from its flag alone, while lo gets it from its name with no flags set. en0 and en1
    // share a prefix, but only en0 has a wireless folder in the fixture, hence 2 against 1. A name
    // that fits no rule, such as docker0, gives 0.
    const struct {
        const char* name;
        unsigned flags;
        int type;
    } rows[] = {
        {"lo", 0, 3},     {"x0", IFF_LOOPBACK, 3}, {"utun0", 0, 4}, {"gif0", 0, 4}, {"stf0", 0, 4},
        {"ipsec0", 0, 4}, {"tun0", 0, 4},          {"tap1", 0, 4},  {"ppp0", 0, 5}, {"en0", 0, 2},
        {"wlan0", 0, 2},  {"en1", 0, 1},           {"eth0", 0, 1},  {"docker0", 0, 0},
    };
    for (const auto& row : rows) EXPECT_EQ(collector.detectType(row.name, row.flags), row.type) << row.name;
}

TEST(NetworkInterfaceSources, PrefixLengths) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    ::inet_pton(AF_INET, "255.255.255.0", &v4.sin_addr);
    // Three mask bytes of 255 give 3 * 8 = 24 bits; further down, four groups of ffff give 4 * 16
    // = 64.
    EXPECT_EQ(netif::prefixFromMaskV4(reinterpret_cast<sockaddr*>(&v4)), 24);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "ffff:ffff:ffff:ffff::", &v6.sin6_addr);
    EXPECT_EQ(netif::prefixFromMaskV6(reinterpret_cast<sockaddr*>(&v6)), 64);
    EXPECT_EQ(netif::prefixFromMaskV4(nullptr), 0);
    EXPECT_EQ(netif::prefixFromMaskV4(reinterpret_cast<sockaddr*>(&v6)), 0);
}

TEST(NetworkInterfaceCollector, LoopbackOfThisMachineCarriesTheHostsGatewaysAndServers) {
    Fixture fixture;
    NetworkInterfaceCollector collector(fixture.sources);
    std::vector<Edr::Event> events;
    std::string error;
    ASSERT_TRUE(collector.collect(events, error)) << error;
    const Edr::NetworkInterface::Details* loopback = nullptr;
    for (const auto& event : events) {
        EXPECT_EQ(event.category, 6);
        const auto& details = std::get<Edr::NetworkInterface::Details>(event.payload);
        // Gateways belong to the host, so each event repeats the whole list: IPv4 in file order,
        // then IPv6.
        EXPECT_EQ(details.gateways, (std::vector<std::string>{"192.168.2.1", "10.10.0.1", "fe80::1"})) << details.name;
        if (details.name == "lo") loopback = &details;
    }
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(loopback->ifType, 3);
    EXPECT_EQ(loopback->macAddress, "");
    EXPECT_EQ(loopback->status, 1);
    EXPECT_EQ(loopback->eventType, 1);
    EXPECT_GT(loopback->mtu, 0u);
    EXPECT_EQ(loopback->dnsServers, (std::vector<std::string>{"192.168.2.1", "2001:db8::53"}));
    bool hasV4 = false;
    for (const auto& address : loopback->addresses) {
        // Other addresses on lo, such as ::1, depend on the machine and are not checked.
        if (address.ip == "127.0.0.1") {
            hasV4 = true;
            EXPECT_EQ(address.family, 4);
            EXPECT_EQ(address.prefix, 8);
        }
    }
    EXPECT_TRUE(hasV4);
}

}  // namespace
