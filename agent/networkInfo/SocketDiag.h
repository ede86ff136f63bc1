#pragma once
// The kernel's Internet socket tables of this network namespace through its socket-diagnostics
// channel (netlink sock_diag), the same rows its text tables (/proc/net/tcp …) print. The text
// tables cost a pass far more: the kernel prints every row as text, and hands out one page per
// read, walking its UDP table from the start again for each page.

#include <cstdint>
#include <vector>

#include "networkInfo/NetworkConnectionCollector.h"

namespace netconn {

enum class SocketKind { Tcp, Udp };

// Appends the sockets of one family (AF_INET or AF_INET6) and kind to `rows`, with the addresses
// as numeric text, ports in host order, the kernel's state number and the inode. False (and
// `rows` as it was) when the channel cannot be used or its answer is malformed, or when more
// than `maxRows` sockets come back.
bool readSocketDiag(int family, SocketKind kind, std::vector<ProcNetRow>& rows, std::size_t maxRows);

}  // namespace netconn
