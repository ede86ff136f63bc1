/*
 * Joins the kernel's socket tables to the descriptors of running processes and reports the matches
 * as network events. Each table becomes rows, the rows are keyed by inode, and the processes are
 * then walked to find who holds which inode. The diagnostics channel and the text parser fill the
 * same row type, so the later steps do not depend on which one ran. The start time and skip
 * counter of the look-up budget are members that collect sets before it resolves names.
 */
#include "networkInfo/NetworkConnectionCollector.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <cstring>
#include <exception>

#include "log.h"
#include "networkInfo/SocketDiag.h"
#include "processInfo/ProcessCollector.h"

namespace netconn {

namespace {

// Longer than any line the kernel writes to these tables.
constexpr std::size_t kMaxLineBytes = 1024;
// Room for well over a million sockets per table.
constexpr std::size_t kMaxTableBytes = 256u << 20;

// The whole text must be a number: from_chars stops at the first character that is no hex digit,
// so the end check makes "1F:" fail. A value too large for Number fails as well.
template <typename Number>
bool parseHex(std::string_view text, Number& out) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return error == std::errc() && end == text.data() + text.size();
}

bool allHex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// "<address hex>:<port hex>"
bool parseEndPoint(std::string_view field, bool isV6, std::string& address, std::uint16_t& port) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view portText = field.substr(colon + 1);
    // The port is printed as four hex digits of its host-order value, so it needs no byte swap:
    // "0050" gives 80.
    if (portText.size() != 4 || !parseHex(portText, port)) return false;
    address = isV6 ? hexBeIpV6(field.substr(0, colon)) : hexBeIpV4(field.substr(0, colon));
    return !address.empty();
}

// Cuts the line into its first ten blank-separated fields and converts those it needs; further
// columns are ignored. On false the row may be half filled, so the caller has to drop it, as
// parseProcNetText does.
bool parseRow(std::string_view line, bool isV6, ProcNetRow& row) {
    std::array<std::string_view, 10> fields{};
    std::size_t count = 0;
    while (count < fields.size()) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = line.find_first_of(" \t");
        fields[count++] = line.substr(0, end);
        line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    }
    if (count < fields.size()) return false;
    // "<slot>:" first; the header line ("sl local_address ...") fails here.
    if (fields[0].size() < 2 || !fields[0].ends_with(':')) return false;
    unsigned slot = 0;
    const std::string_view slotText = fields[0].substr(0, fields[0].size() - 1);
    const auto [slotEnd, slotError] = std::from_chars(slotText.data(), slotText.data() + slotText.size(), slot);
    if (slotError != std::errc() || slotEnd != slotText.data() + slotText.size()) return false;
    if (!parseEndPoint(fields[1], isV6, row.localAddress, row.localPort)) return false;
    if (!parseEndPoint(fields[2], isV6, row.remoteAddress, row.remotePort)) return false;
    if (fields[3].size() != 2 || !parseHex(fields[3], row.kernelState)) return false;
    // The tenth field is the inode, printed in decimal, unlike the addresses, ports and state.
    const std::string_view inode = fields[9];
    const auto [end, error] = std::from_chars(inode.data(), inode.data() + inode.size(), row.inode);
    return error == std::errc() && end == inode.data() + inode.size();
}

}  // namespace

// The position in the array is the state number, so its order has to agree with what
// tcpStateOfLinux returns. The range check also turns that function's -1 into UNKNOWN.
std::string tcpStateName(int state) {
    static constexpr std::array<const char*, 11> kNames = {"CLOSED",      "LISTEN",     "SYN_SENT", "SYN_RECV",
                                                           "ESTABLISHED", "CLOSE_WAIT", "FIN_WAIT1", "CLOSING",
                                                           "LAST_ACK",    "FIN_WAIT2",  "TIME_WAIT"};
    if (state < 0 || state >= static_cast<int>(kNames.size())) return "UNKNOWN";
    return kNames[static_cast<std::size_t>(state)];
}

// Linux numbers the states differently from the array above, so they are mapped one by one: 10
// becomes 1, which tcpStateName turns into LISTEN. 12, a connection request still in its
// handshake, shares 3 with the plain SYN_RECV.
int tcpStateOfLinux(int kernelState) {
    switch (kernelState) {
        case 1: return 4;   // ESTABLISHED
        case 2: return 2;   // SYN_SENT
        case 3: return 3;   // SYN_RECV
        case 4: return 6;   // FIN_WAIT1
        case 5: return 9;   // FIN_WAIT2
        case 6: return 10;  // TIME_WAIT
        case 7: return 0;   // CLOSE
        case 8: return 5;   // CLOSE_WAIT
        case 9: return 8;   // LAST_ACK
        case 10: return 1;  // LISTEN
        case 11: return 7;  // CLOSING
        case 12: return 3;  // NEW_SYN_RECV
        default: return -1;
    }
}

std::string hexBeIpV4(std::string_view text) {
    std::uint32_t word = 0;
    if (text.size() != 8 || !allHex(text) || !parseHex(text, word)) return {};
    in_addr address{};
    // The kernel printed the four address bytes as one host-order integer, so storing that integer
    // restores their network order. On a little-endian machine "0100007F" is stored as the bytes
    // 7F 00 00 01, the loopback address.
    std::memcpy(&address, &word, sizeof word);
    std::array<char, INET_ADDRSTRLEN> buffer{};
    if (!::inet_ntop(AF_INET, &address, buffer.data(), buffer.size())) return {};
    return buffer.data();
}

std::string hexBeIpV6(std::string_view text) {
    if (text.size() != 32 || !allHex(text)) return {};
    in6_addr address{};
    // The 32 digits are four host-order words, converted one at a time: digits 8 to 15 fill bytes
    // 4 to 7. Reading them as one run of bytes would reverse each word on a little-endian machine.
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t word = 0;
        if (!parseHex(text.substr(i * 8, 8), word)) return {};
        std::memcpy(reinterpret_cast<unsigned char*>(&address) + i * 4, &word, sizeof word);
    }
    std::array<char, INET6_ADDRSTRLEN> buffer{};
    if (!::inet_ntop(AF_INET6, &address, buffer.data(), buffer.size())) return {};
    return buffer.data();
}

void parseProcNetText(std::string_view text, bool isV6, std::vector<ProcNetRow>& rows) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.size() > kMaxLineBytes) continue;
        ProcNetRow row;
        if (parseRow(line, isV6, row)) rows.push_back(std::move(row));
    }
}

bool parseProcNet(const std::string& path, bool isV6, std::vector<ProcNetRow>& rows) {
    const std::optional<std::string> text = platform::readProcTable(path, kMaxTableBytes);
    if (!text) return false;
    parseProcNetText(*text, isV6, rows);
    return true;
}

// NI_NAMEREQD makes getnameinfo fail when the address has no name; without it the numeric address
// would come back and pass for a host name.
std::string systemReverseLookup(const std::string& address, bool isV6) {
    std::array<char, NI_MAXHOST> host{};
    int result = -1;
    if (isV6) {
        sockaddr_in6 socketAddress{};
        socketAddress.sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, address.c_str(), &socketAddress.sin6_addr) != 1) return {};
        result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host.data(),
                               host.size(), nullptr, 0, NI_NAMEREQD);
    } else {
        sockaddr_in socketAddress{};
        socketAddress.sin_family = AF_INET;
        if (::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) return {};
        result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host.data(),
                               host.size(), nullptr, 0, NI_NAMEREQD);
    }
    return result == 0 ? std::string(host.data()) : std::string();
}

}  // namespace netconn

namespace {

constexpr const char* kTag = "EDR";
// As many sockets as the text tables' size limit allows.
constexpr std::size_t kMaxDiagRows = 2'000'000;

struct Table {
    const char* file;
    const char* protocol;
    bool isV6;
    bool isTcp;
};
constexpr std::array<Table, 4> kTables = {{
    {"tcp", "tcp", false, true},
    {"tcp6", "tcp6", true, true},
    {"udp", "udp", false, false},
    {"udp6", "udp6", true, false},
}};

}  // namespace

NetworkConnectionCollector::NetworkConnectionCollector() : NetworkConnectionCollector(Options{}) {}

// The class declares options_ before clock_, so options_ is filled when clock_ is bound from it;
// that order has to stay. clock_ is a reference, so a clock passed in must outlive the collector.
NetworkConnectionCollector::NetworkConnectionCollector(Options options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : platform::systemClock()) {
    if (!options_.resolver) options_.resolver = netconn::systemReverseLookup;
}

// Takes two views one after the other, the socket tables and then the process descriptors. A
// socket opened or closed in between is missing from one of them and drops out.
std::vector<NetworkConnectionCollector::ConnEntry> NetworkConnectionCollector::readEntries() const {
    // Every Internet socket of the tables by inode; sockets no process holds (inode 0) drop out.
    std::unordered_map<std::uint64_t, ConnEntry> byInode;
    // The diagnostics channel describes the running kernel, so it is used only when the processes
    // come from the live system too; otherwise sockets of one system would be matched to processes
    // of another.
    const bool liveSystem = options_.procRoot == platform::kProcRoot;
    for (const Table& table : kTables) {
        std::vector<netconn::ProcNetRow> rows;
        // The live system's tables through the kernel's diagnostics channel; its text tables when
        // that cannot be used, and always under another process-table root.
        const bool read = liveSystem && netconn::readSocketDiag(table.isV6 ? AF_INET6 : AF_INET,
                                                                table.isTcp ? netconn::SocketKind::Tcp : netconn::SocketKind::Udp,
                                                                rows, kMaxDiagRows);
        // A failed readSocketDiag leaves rows as it was, so the parser starts from an empty list.
        // A table that cannot be read adds no rows and does not end the pass.
        if (!read) netconn::parseProcNet(options_.procRoot + "/net/" + table.file, table.isV6, rows);
        for (netconn::ProcNetRow& row : rows) {
            if (row.inode == 0) continue;
            ConnEntry entry;
            entry.protocol = table.protocol;
            entry.localAddress = std::move(row.localAddress);
            entry.localPort = row.localPort;
            entry.remoteAddress = std::move(row.remoteAddress);
            entry.remotePort = row.remotePort;
            entry.state =
                table.isTcp ? netconn::tcpStateName(netconn::tcpStateOfLinux(row.kernelState)) : std::string("UNCONN");
            entry.socketId = row.inode;
            // If an inode turns up again, emplace keeps the first entry.
            byInode.emplace(row.inode, std::move(entry));
        }
    }
    std::vector<ConnEntry> entries;
    entries.reserve(512);
    if (byInode.empty()) return entries;
    std::unordered_map<uid_t, std::string> userNames;
    for (const pid_t pid : platform::processIds(options_.procRoot)) {
        const std::vector<std::uint64_t> inodes = platform::socketInodesOf(pid, options_.procRoot);
        bool userRead = false;
        std::string userName;
        for (const std::uint64_t inode : inodes) {
            const auto found = byInode.find(inode);
            if (found == byInode.end()) continue;
            // The owner is read at the first matching socket and reused for the others, so a
            // process without a match costs no status read. The flag is set before the attempt, so
            // a failed read is not repeated and the name stays empty.
            if (!userRead) {
                userRead = true;
                bool truncated = false;
                if (const auto status = platform::readProcFile(pid, "status", 64 * 1024, truncated, options_.procRoot)) {
                    if (const auto uid = platform::statusNumber(*status, "Uid", 1)) {
                        userName = processinfo::userNameOf(static_cast<uid_t>(*uid), userNames);
                    }
                }
            }
            // A copy, since another process may hold the same socket and needs the entry under its
            // own user name.
            ConnEntry entry = found->second;
            entry.userName = userName;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// The budget is tested before a look-up starts, not while it runs, so one begun just inside the
// limit can end past it. With 5000 ms, a look-up at 4999 still starts and one at 5000 is skipped.
std::string NetworkConnectionCollector::resolveDomain(const std::string& address, bool isV6,
                                                      std::unordered_map<std::string, std::string>& cache) {
    if (address.empty() || address == "0.0.0.0" || address == "::") return {};
    // Asked before the budget is tested, so names already found stay available once the time is
    // spent.
    if (const auto found = cache.find(address); found != cache.end()) return found->second;
    std::string name;
    if (clock_.steadyNow() - passStart_ < options_.lookupBudget) {
        name = options_.resolver(address, isV6);
    } else {
        ++skippedLookups_;
    }
    // Empty results are stored too: a failed address is not tried again in this pass, and a
    // skipped one is counted once, however many sockets use it.
    cache.emplace(address, name);
    return name;
}

bool NetworkConnectionCollector::collect(std::vector<Edr::Event>& events, std::string& error) {
    try {
        LOG_INFO(LOGGER, "[Tag: {}] NetworkConnectionCollector: enumerating sockets via /proc", kTag);
        const std::vector<ConnEntry> entries = readEntries();
        const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
        std::unordered_map<std::string, std::string> cache;
        // Set after the sockets are read, so a slow enumeration takes nothing from the look-up
        // time. A steady clock keeps wall-clock changes out of the budget.
        passStart_ = clock_.steadyNow();
        skippedLookups_ = 0;
        events.reserve(events.size() + entries.size());
        for (const ConnEntry& entry : entries) {
            const bool isV6 = entry.protocol == "tcp6" || entry.protocol == "udp6";
            Edr::Event event;
            event.category = 3;
            event.header.time_unix_ms = nowMs;
            Edr::Network::Details details;
            // UDP sockets get 2 as well, because their state is UNCONN.
            details.eventType = entry.state == "LISTEN" ? 1 : 2;
            details.info.src.ip = entry.localAddress;
            details.info.src.port = entry.localPort;
            details.info.src.domain = resolveDomain(entry.localAddress, isV6, cache);
            details.info.dst.ip = entry.remoteAddress;
            details.info.dst.port = entry.remotePort;
            details.info.dst.domain = resolveDomain(entry.remoteAddress, isV6, cache);
            details.info.connection.protocol = entry.protocol;
            details.userName = entry.userName;
            event.payload = std::move(details);
            events.push_back(std::move(event));
        }
        if (skippedLookups_ > 0) {
            LOG_WARN(LOGGER,
                     "[Tag: {}] NetworkConnectionCollector: reverse look-up budget of {} ms spent; {} address(es) left "
                     "without a name",
                     kTag, options_.lookupBudget.count(), skippedLookups_);
        }
        LOG_INFO(LOGGER, "[Tag: {}] NetworkConnectionCollector: collected {} sockets", kTag, entries.size());
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        LOG_ERROR(LOGGER, "[Tag: {}] NetworkConnectionCollector::collect exception: {}", kTag, error);
        return false;
    }
}
