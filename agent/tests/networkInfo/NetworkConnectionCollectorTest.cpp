// The connection collector: the kernel table parsers on fixture lines, real sockets this test
// opens (listener, loopback pair, UDP, an IPv6 socket with an IPv4 peer, a descriptor shared with
// a child) and the look-up seam with its per-pass budget on a fixture tree and a fake clock.
#include "networkInfo/NetworkConnectionCollector.h"
#include "networkInfo/SocketDiag.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "TempRoot.h"
#include "platform/clock/FakeClock.h"

namespace {

namespace fs = std::filesystem;
using netconn::ProcNetRow;

// The kernel prints an address as 32-bit words in the machine's byte order, so on a little-endian
// one the bytes of a word appear reversed: 0100007F is 7F 00 00 01, or 127.0.0.1. IPv6 has four
// such words, each reversed by itself, so a last word of 01000000 makes ::1. Malformed text gives
// an empty string. The text -100007F has the right length of 8, so a length check alone would not
// reject it.
TEST(ProcNetHex, AddressTable) {
    const struct {
        const char* hex;
        bool isV6;
        const char* text;
    } rows[] = {
        {"0100007F", false, "127.0.0.1"},
        {"00000000", false, "0.0.0.0"},
        {"0101A8C0", false, "192.168.1.1"},
        {"0100007", false, ""},
        {"0100007G", false, ""},
        {"-100007F", false, ""},
        {"0100007F00", false, ""},
        {"00000000000000000000000000000000", true, "::"},
        {"00000000000000000000000001000000", true, "::1"},
        {"0000000000000000FFFF00000100007F", true, "::ffff:127.0.0.1"},
        {"000080FE00000000FF0050025A74B1FE", true, "fe80::250:ff:feb1:745a"},
        {"0000000000000000FFFF00000100007", true, ""},
        {"0000000000000000FFFF0000010000 7F", true, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.isV6 ? netconn::hexBeIpV6(row.hex) : netconn::hexBeIpV4(row.hex), row.text) << row.hex;
    }
}

TEST(ProcNetHex, StateTables) {
    // Two numberings meet here. tcpStateName reads a scale where 1 is LISTEN, while the kernel's
    // tables use 1 for ESTABLISHED and 10 for LISTEN. A kernel state therefore has to go through
    // tcpStateOfLinux first; passed directly, an established connection would be named LISTEN.
    const std::map<int, std::string> names = {{0, "CLOSED"},     {1, "LISTEN"},     {2, "SYN_SENT"}, {3, "SYN_RECV"},
                                              {4, "ESTABLISHED"}, {5, "CLOSE_WAIT"}, {6, "FIN_WAIT1"}, {7, "CLOSING"},
                                              {8, "LAST_ACK"},    {9, "FIN_WAIT2"},  {10, "TIME_WAIT"}, {11, "UNKNOWN"},
                                              {-1, "UNKNOWN"}};
    for (const auto& [state, name] : names) EXPECT_EQ(netconn::tcpStateName(state), name) << state;
    const std::map<int, std::string> linux = {{1, "ESTABLISHED"}, {2, "SYN_SENT"},  {3, "SYN_RECV"},   {4, "FIN_WAIT1"},
                                              {5, "FIN_WAIT2"},   {6, "TIME_WAIT"}, {7, "CLOSED"},     {8, "CLOSE_WAIT"},
                                              {9, "LAST_ACK"},    {10, "LISTEN"},   {11, "CLOSING"},   {12, "SYN_RECV"},
                                              {0, "UNKNOWN"},     {13, "UNKNOWN"}};
    for (const auto& [state, name] : linux) EXPECT_EQ(netconn::tcpStateName(netconn::tcpStateOfLinux(state)), name) << state;
}

constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(ProcNetParse, FixtureLinesAndHostileOnes) {
    const std::string v4 = std::string(kHeader) +
                           "   0: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1 0\n"
                           "   1: 0100007F:C350 0100007F:0277 01 00000000:00000000 00:00000000 00000000  1000        0 2222 1 0\n"
                           "   2: 0100007F:0277\n"                                                    // short
                           "   3: 0100007Z:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 3333\n"  // not hex
                           "   4: 0100007F:02770 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 4444\n"  // long port
                           "   5: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 -5\n"  // bad inode
                           "   6: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 5555" +
                           std::string(2000, ' ') + "\n"  // over-long
                           "   7: 00000000:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 6666 2 0";
    std::vector<ProcNetRow> rows;
    netconn::parseProcNetText(v4, false, rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].localAddress, "127.0.0.1");
    // Ports are hexadecimal but, unlike addresses, not byte-reversed: 0277 is 631 and C350 is
    // 50000. The state is hexadecimal too, 0A being 10, while the inode is decimal.
    EXPECT_EQ(rows[0].localPort, 631);
    EXPECT_EQ(rows[0].remoteAddress, "0.0.0.0");
    EXPECT_EQ(rows[0].kernelState, 10);
    EXPECT_EQ(rows[0].inode, 1111u);
    EXPECT_EQ(rows[1].localPort, 50000);
    EXPECT_EQ(rows[1].remotePort, 631);
    EXPECT_EQ(rows[1].kernelState, 1);
    EXPECT_EQ(rows[2].inode, 6666u);

    const std::string v6 = std::string(kHeader) +
                           "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
                           "00000000:00000000 00:00000000 00000000 0 0 7777 1\n"
                           "   1: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:1F90 01 "
                           "00000000:00000000 00:00000000 00000000 0 0 8888 1\n"
                           "   2: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 9999\n";
    rows.clear();
    netconn::parseProcNetText(v6, true, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].localAddress, "::");
    EXPECT_EQ(rows[0].localPort, 8080);
    EXPECT_EQ(rows[1].localAddress, "::ffff:127.0.0.1");
    EXPECT_EQ(rows[1].remoteAddress, "::ffff:127.0.0.1");

    zeph::testing::TempRoot root;
    const std::string path = root.writeFile("/tcp", v4);
    rows.clear();
    EXPECT_TRUE(netconn::parseProcNet(path, false, rows));
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_FALSE(netconn::parseProcNet(root.at("/missing"), false, rows));
}

// Look-ups answered at once, counted per address.
struct CountingResolver {
    std::mutex mutex;
    std::map<std::string, int> calls;
    NetworkConnectionCollector::Resolver seam() {
        return [this](const std::string& address, bool) {
            std::lock_guard lock(mutex);
            ++calls[address];
            return address == "127.0.0.1" ? std::string("localhost") : std::string();
        };
    }
};

// Owns a descriptor and closes it at the end of the scope, also when an ASSERT leaves the test
// early. A negative value, as from a failed socket or accept, is not closed.
struct Fd {
    int fd;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads back the port the kernel chose, in host byte order, for a socket bound to port 0 or bound
// implicitly by connect. sockaddr_storage has room for both families. If getsockname fails, the
// zeroed address gives 0.
std::uint16_t portOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

sockaddr_in loopbackV4(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The pointers lead into events, so they hold only until that vector changes. std::get runs before
// the category is checked and throws on another payload, so every event passed in must carry
// Network::Details. The protocol is compared too, because TCP and UDP number their ports
// separately.
std::vector<const Edr::Network::Details*> withLocalPort(const std::vector<Edr::Event>& events, std::uint16_t port,
                                                        const std::string& protocol) {
    std::vector<const Edr::Network::Details*> found;
    for (const Edr::Event& event : events) {
        const auto& details = std::get<Edr::Network::Details>(event.payload);
        if (event.category == 3 && details.info.src.port == port && details.info.connection.protocol == protocol) {
            found.push_back(&details);
        }
    }
    return found;
}

TEST(NetworkConnectionCollector, RealSocketsOfThisProcessAndAChild) {
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener.fd, 8), 0);
    const std::uint16_t listenPort = portOf(listener.fd);

    Fd client(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in target = loopbackV4(listenPort);
    // The kernel completes the connection in the listen backlog, so one thread can connect first
    // and accept afterwards.
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
    Fd accepted(::accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(accepted.fd, 0);

    Fd udpBound(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in udpAddress = loopbackV4(0);
    ASSERT_EQ(::bind(udpBound.fd, reinterpret_cast<const sockaddr*>(&udpAddress), sizeof udpAddress), 0);
    Fd udpConnected(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in udpPeer = loopbackV4(portOf(udpBound.fd));
    ASSERT_EQ(::connect(udpConnected.fd, reinterpret_cast<const sockaddr*>(&udpPeer), sizeof udpPeer), 0);

    // An IPv6 socket reaches the IPv4 listener through a mapped address, which needs V6ONLY off.
    // This end is listed under tcp6, while the accepted end comes from the IPv4 listener and is
    // listed under tcp.
    Fd mapped(::socket(AF_INET6, SOCK_STREAM, 0));
    int off = 0;
    ::setsockopt(mapped.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 mappedPeer{};
    mappedPeer.sin6_family = AF_INET6;
    mappedPeer.sin6_port = htons(listenPort);
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mappedPeer.sin6_addr), 1);
    ASSERT_EQ(::connect(mapped.fd, reinterpret_cast<sockaddr*>(&mappedPeer), sizeof mappedPeer), 0);
    Fd acceptedMapped(::accept(listener.fd, nullptr, nullptr));

    // A child holding the inherited listener until told to go.
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    // The child reports ready after closing its other descriptors and then blocks in read, so it
    // holds the listener for the whole of collect. Without the closing, the client and UDP sockets
    // would be listed for the child as well. Should the parent exit early, read returns at end of
    // file, because the child has closed its own copy of that pipe's write end. _exit skips the
    // exit handlers and buffered output inherited from the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the listener stays shared.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != listener.fd && fd != toChild[0] && fd != fromChild[1]) ::close(fd);
        }
        char byte = 0;
        (void)!::write(fromChild[1], "r", 1);
        (void)!::read(toChild[0], &byte, 1);
        ::_exit(0);
    }
    char ready = 0;
    ASSERT_EQ(::read(fromChild[0], &ready, 1), 1);

    CountingResolver resolver;
    NetworkConnectionCollector collector({.resolver = resolver.seam()});
    std::vector<Edr::Event> events;
    std::string error;
    ASSERT_TRUE(collector.collect(events, error)) << error;

    (void)!::write(toChild[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);

    const auto listening = withLocalPort(events, listenPort, "tcp");
    std::size_t listeners = 0;
    for (const auto* details : listening) {
        // Accepted connections share the listener's local port and so match as well. Type 1 marks
        // the listening socket; the connected ones have type 2.
        if (details->eventType != 1) continue;
        ++listeners;
        EXPECT_EQ(details->info.src.ip, "0.0.0.0");
        EXPECT_EQ(details->info.src.domain, "");
        EXPECT_EQ(details->info.dst.ip, "0.0.0.0");
        EXPECT_EQ(details->info.dst.port, 0);
        EXPECT_EQ(details->info.dst.domain, "");
        // The user is that of the process holding the socket, so this expects the test to run as
        // root.
        EXPECT_EQ(details->userName, "root");
    }
    EXPECT_EQ(listeners, 2u) << "once for this process, once for the child";

    const auto clientSide = withLocalPort(events, portOf(client.fd), "tcp");
    ASSERT_EQ(clientSide.size(), 1u);
    EXPECT_EQ(clientSide[0]->eventType, 2);
    EXPECT_EQ(clientSide[0]->info.dst.ip, "127.0.0.1");
    EXPECT_EQ(clientSide[0]->info.dst.port, listenPort);
    EXPECT_EQ(clientSide[0]->info.dst.domain, "localhost");

    const auto udp = withLocalPort(events, portOf(udpBound.fd), "udp");
    ASSERT_EQ(udp.size(), 1u);
    // UDP has no listening state, so a socket that is merely bound gets the same type as a
    // connected one.
    EXPECT_EQ(udp[0]->eventType, 2);
    const auto udpOut = withLocalPort(events, portOf(udpConnected.fd), "udp");
    ASSERT_EQ(udpOut.size(), 1u);
    EXPECT_EQ(udpOut[0]->eventType, 2);
    EXPECT_EQ(udpOut[0]->info.dst.port, portOf(udpBound.fd));

    const auto v6 = withLocalPort(events, portOf(mapped.fd), "tcp6");
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0]->info.src.ip, "::ffff:127.0.0.1");
    EXPECT_EQ(v6[0]->info.dst.ip, "::ffff:127.0.0.1");
    EXPECT_EQ(v6[0]->eventType, 2);

    // Every address at most once in the pass, and again in the next.
    for (const auto& [address, count] : resolver.calls) EXPECT_EQ(count, 1) << address;
    EXPECT_FALSE(resolver.calls.contains("0.0.0.0"));
    EXPECT_FALSE(resolver.calls.contains("::"));
    ASSERT_TRUE(resolver.calls.contains("127.0.0.1"));
    events.clear();
    ASSERT_TRUE(collector.collect(events, error)) << error;
    // The count rises from 1 to 2, so answers are not carried over into the next pass.
    EXPECT_EQ(resolver.calls["127.0.0.1"], 2);
}

// The diagnostics channel gives the rows the text tables print, for each table: this test's own
// sockets (a listener, a connected pair, bound and connected UDP, IPv6 ones with a mapped peer) are
// compared field by field; the machine's other sockets may come and go between the two reads.
TEST(SocketDiag, GivesTheRowsOfTheTextTables) {
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    // bind does not write the chosen port back, so this address keeps port 0 and serves the UDP
    // socket too.
    const sockaddr_in any = loopbackV4(0);
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener.fd, 8), 0);
    Fd client(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in target = loopbackV4(portOf(listener.fd));
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
    Fd accepted(::accept(listener.fd, nullptr, nullptr));
    Fd udp(::socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_EQ(::bind(udp.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    Fd udpConnected(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in udpPeer = loopbackV4(portOf(udp.fd));
    ASSERT_EQ(::connect(udpConnected.fd, reinterpret_cast<const sockaddr*>(&udpPeer), sizeof udpPeer), 0);
    Fd mapped(::socket(AF_INET6, SOCK_STREAM, 0));
    int off = 0;
    ::setsockopt(mapped.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // Here the mapped client connects to an IPv6 listener with V6ONLY off, so both ends of the
    // connection are IPv6 sockets and fall under tcp6.
    Fd listener6(::socket(AF_INET6, SOCK_STREAM, 0));
    ::setsockopt(listener6.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    ASSERT_EQ(::bind(listener6.fd, reinterpret_cast<const sockaddr*>(&any6), sizeof any6), 0);
    ASSERT_EQ(::listen(listener6.fd, 8), 0);
    sockaddr_in6 mappedPeer{};
    mappedPeer.sin6_family = AF_INET6;
    mappedPeer.sin6_port = htons(portOf(listener6.fd));
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mappedPeer.sin6_addr), 1);
    ASSERT_EQ(::connect(mapped.fd, reinterpret_cast<const sockaddr*>(&mappedPeer), sizeof mappedPeer), 0);
    Fd acceptedMapped(::accept(listener6.fd, nullptr, nullptr));
    Fd udp6(::socket(AF_INET6, SOCK_DGRAM, 0));
    ASSERT_EQ(::bind(udp6.fd, reinterpret_cast<const sockaddr*>(&any6), sizeof any6), 0);

    // fstat on a socket gives the inode number that the tables print, which tells the test's own
    // sockets from all others on the machine.
    std::set<std::uint64_t> ours;
    for (const int fd : {listener.fd, client.fd, accepted.fd, udp.fd, udpConnected.fd, mapped.fd, listener6.fd,
                         acceptedMapped.fd, udp6.fd}) {
        struct stat status {};
        ASSERT_EQ(::fstat(fd, &status), 0);
        ours.insert(status.st_ino);
    }
    struct Table {
        const char* file;
        int family;
        netconn::SocketKind kind;
        std::size_t expected;
    };
    // The counts are listener, client and accepted for TCP, the same three for IPv6, a bound and a
    // connected socket for UDP, and one bound socket for IPv6 UDP.
    const Table tables[] = {{"tcp", AF_INET, netconn::SocketKind::Tcp, 3},
                            {"tcp6", AF_INET6, netconn::SocketKind::Tcp, 3},
                            {"udp", AF_INET, netconn::SocketKind::Udp, 2},
                            {"udp6", AF_INET6, netconn::SocketKind::Udp, 1}};
    using Row = std::tuple<std::uint64_t, std::string, std::uint16_t, std::string, std::uint16_t, int>;
    // A set removes the order of the rows, which may differ between the two sources.
    const auto oursOf = [&](const std::vector<ProcNetRow>& rows) {
        std::set<Row> kept;
        for (const ProcNetRow& row : rows) {
            if (ours.contains(row.inode)) {
                kept.emplace(row.inode, row.localAddress, row.localPort, row.remoteAddress, row.remotePort, row.kernelState);
            }
        }
        return kept;
    };
    for (const Table& table : tables) {
        SCOPED_TRACE(table.file);
        std::vector<ProcNetRow> text;
        ASSERT_TRUE(netconn::parseProcNet(std::string("/proc/net/") + table.file, table.family == AF_INET6, text));
        std::vector<ProcNetRow> diag;
        ASSERT_TRUE(netconn::readSocketDiag(table.family, table.kind, diag, 2'000'000));
        // Without this count, two readers that both missed the sockets would compare equal as
        // empty sets.
        EXPECT_EQ(oursOf(diag).size(), table.expected);
        EXPECT_EQ(oursOf(diag), oursOf(text));
    }
    // More sockets than allowed: refused, and the rows given are left as they were.
    std::vector<ProcNetRow> rows(1);
    // The listener, client and accepted sockets are still open, so at least three sockets stand
    // against a limit of 1.
    EXPECT_FALSE(netconn::readSocketDiag(AF_INET, netconn::SocketKind::Tcp, rows, 1));
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_FALSE(netconn::readSocketDiag(AF_UNIX, netconn::SocketKind::Tcp, rows, 10));
}

// A fixture table: one process holding five sockets to five peers (one of them twice).
std::string fixtureProcRoot(const zeph::testing::TempRoot& root) {
    // The path returned lies inside root, so root has to outlive its use. Of the tables only
    // net/tcp is written, and collect must still succeed without the others.
    const std::string proc = root.path() + "/proc";
    fs::create_directories(proc + "/net");
    fs::create_directories(proc + "/4242/fd");
    std::ofstream tcp(proc + "/net/tcp");
    tcp << kHeader;
    for (int i = 1; i <= 5; ++i) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "   %d: 00000000:1000 %02X00000A:0050 01 00000000:00000000 00:00000000 00000000 0 0 %d 1\n", i, i,
                      500 + i);
        tcp << line;
        fs::create_symlink("socket:[" + std::to_string(500 + i) + "]", proc + "/4242/fd/" + std::to_string(10 + i));
    }
    // A second descriptor for socket 501, as dup would give. It yields an entry of its own, so
    // five rows make six entries.
    fs::create_symlink("socket:[501]", proc + "/4242/fd/30");
    fs::create_symlink("/dev/null", proc + "/4242/fd/0");
    fs::create_symlink("socket:[999]", proc + "/4242/fd/1");  // a Unix socket: not in the tables
    // The Uid line gives the real user first and the effective one second. They differ here, 1000
    // and 0, so the result shows which one was taken.
    std::ofstream(proc + "/4242/status") << "Name:\tx\nUid:\t1000\t0\t0\t0\n";
    return proc;
}

TEST(NetworkConnectionCollector, FixtureTreeOneEntryPerDescriptor) {
    zeph::testing::TempRoot root;
    CountingResolver resolver;
    NetworkConnectionCollector collector({.procRoot = fixtureProcRoot(root), .resolver = resolver.seam()});
    const auto entries = collector.readEntries();
    // Descriptors 11 to 15 give one entry each and 30 gives the sixth; 0 is not a socket and 999
    // has no table row. The entries follow the descriptors, as table order would put the two for
    // 501 side by side.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].remoteAddress, "10.0.0.1");
    EXPECT_EQ(entries[0].remotePort, 80);
    EXPECT_EQ(entries[0].state, "ESTABLISHED");
    EXPECT_EQ(entries[0].socketId, 501u);
    EXPECT_EQ(entries[0].userName, "root") << "the effective uid";
    EXPECT_EQ(entries[5].socketId, 501u);
}

TEST(NetworkConnectionCollector, ASlowResolverStopsAtTheBudget) {
    zeph::testing::TempRoot root;
    platform::FakeClock clock;
    int calls = 0;
    NetworkConnectionCollector collector({.procRoot = fixtureProcRoot(root),
                                          .resolver =
                                              [&](const std::string& address, bool) {
                                                  ++calls;
                                                  // The look-up itself moves the fake clock, so the
                                                  // budget runs out without real waiting.
                                                  clock.advance(std::chrono::seconds(2));
                                                  return "host-" + address;
                                              },
                                          .clock = &clock});
    std::vector<Edr::Event> events;
    std::string error;
    ASSERT_TRUE(collector.collect(events, error));
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(calls, 3) << "at 0 s, 2 s and 4 s; the budget of 5 s is spent after that";
    std::vector<std::string> domains;
    for (const auto& event : events) domains.push_back(std::get<Edr::Network::Details>(event.payload).info.dst.domain);
    EXPECT_EQ(domains, (std::vector<std::string>{"host-10.0.0.1", "host-10.0.0.2", "host-10.0.0.3", "", "", "host-10.0.0.1"}));

    // The budget is per pass.
    events.clear();
    calls = 0;
    ASSERT_TRUE(collector.collect(events, error));
    // Three calls again show that the names from the first pass were dropped along with its spent
    // time.
    EXPECT_EQ(calls, 3);
}

}  // namespace
