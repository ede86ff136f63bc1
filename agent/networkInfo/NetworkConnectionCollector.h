#pragma once
// The Internet sockets processes hold open: one network event (category 3) per TCP or UDP socket
// descriptor of every process, IPv4 and IPv6, with both end points, the protocol, the owner and
// host names found by reverse look-up. Nothing survives between passes.
//
// The sockets come from the kernel's socket-diagnostics channel on the live system, and from its
// text tables (<procRoot>/net/{tcp,tcp6,udp,udp6}) under another root or without that channel; each
// socket's inode is matched to the "socket:[inode]" descriptors of <procRoot>/<pid>/fd, so a
// socket shared by several processes is reported once per process holding it. Reverse look-ups
// go through a seam and share a time budget per pass: a dead resolver cannot hold the collector
// thread for minutes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edr/EdrCollector.h"
#include "platform/apps/ProcTable.h"
#include "platform/clock/Clock.h"
#include "proto/EdrEvent.h"

class NetworkConnectionCollector final : public EdrCollector {
public:
    struct ConnEntry {
        std::string protocol;  // "tcp", "tcp6", "udp" or "udp6"
        std::string localAddress;
        std::uint16_t localPort = 0;
        std::string remoteAddress;
        std::uint16_t remotePort = 0;
        std::string state;          // tcpStateName, or "UNCONN" for UDP
        std::uint64_t socketId = 0;  // the socket's inode
        std::string userName;
    };

    // Host name of a numeric address, empty when there is none; may block.
    using Resolver = std::function<std::string(const std::string& address, bool isV6)>;

    struct Options {
        std::string procRoot = std::string(platform::kProcRoot);
        Resolver resolver;  // empty: the system resolver
        platform::Clock* clock = nullptr;  // null: the system clock
        std::chrono::milliseconds lookupBudget{5000};
    };

    NetworkConnectionCollector();
    explicit NetworkConnectionCollector(Options options);

    bool collect(std::vector<Edr::Event>& events, std::string& error) override;

    // The sockets of one pass, before look-ups.
    std::vector<ConnEntry> readEntries() const;

    // The name of `address` through the cache of the pass; empty for the unspecified addresses,
    // on failure, and once the pass's look-up budget is spent (then counted in skippedLookups).
    std::string resolveDomain(const std::string& address, bool isV6,
                              std::unordered_map<std::string, std::string>& cache);

private:
    Options options_;
    platform::Clock& clock_;
    platform::Clock::SteadyTime passStart_{};
    std::size_t skippedLookups_ = 0;
};

namespace netconn {

// One row of a kernel socket table.
struct ProcNetRow {
    std::string localAddress;
    std::uint16_t localPort = 0;
    std::string remoteAddress;
    std::uint16_t remotePort = 0;
    int kernelState = 0;  // the table's "st"
    std::uint64_t inode = 0;
};

// The state names of the event model: 0 CLOSED, 1 LISTEN, ... 10 TIME_WAIT, else UNKNOWN.
std::string tcpStateName(int state);
// A Linux TCP state number ("st" of the table) in the numbering tcpStateName takes; -1 unknown.
int tcpStateOfLinux(int kernelState);

// The rows of one table file; malformed lines (short, not hex, over-long) are skipped one by one.
bool parseProcNet(const std::string& path, bool isV6, std::vector<ProcNetRow>& rows);
void parseProcNetText(std::string_view text, bool isV6, std::vector<ProcNetRow>& rows);

// Addresses as the kernel prints them (32-bit words in host order) as numeric text; empty when
// the text is not 8 (or 32) hex digits.
std::string hexBeIpV4(std::string_view text);
std::string hexBeIpV6(std::string_view text);

// The system resolver: getnameinfo with NI_NAMEREQD.
std::string systemReverseLookup(const std::string& address, bool isV6);

}  // namespace netconn
