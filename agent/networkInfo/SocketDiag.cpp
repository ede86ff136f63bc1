/*
 * Asks the kernel over a netlink socket for a dump of its sockets and converts the binary answer
 * into the rows the text parser also produces. One request goes out, then datagrams are read until
 * the kernel's end marker. Success is reported at that marker alone, and a failure on the way
 * restores the caller's list, so the caller can turn to the text tables without keeping half a
 * dump.
 */
#include "networkInfo/SocketDiag.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

#include "platform/io/FileDescriptor.h"

namespace netconn {

namespace {

constexpr std::size_t kAnswerBytes = 64 * 1024;

// The words hold the address in network order, as inet_ntop expects; for AF_INET it reads just the
// first one.
std::string addressText(int family, const std::uint32_t* words) {
    std::array<char, INET6_ADDRSTRLEN> buffer{};
    if (!::inet_ntop(family, words, buffer.data(), buffer.size())) return {};
    return buffer.data();
}

bool ask(int socket, int family, SocketKind kind) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // The dump flag asks for the whole table rather than a single socket.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = kind == SocketKind::Tcp ? IPPROTO_TCP : IPPROTO_UDP;
    message.request.idiag_states = ~0u;  // every state, as the text tables list them
    // The port id stays zero, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t sent = ::sendto(socket, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (sent == static_cast<ssize_t>(sizeof message)) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

bool readSocketDiag(int family, SocketKind kind, std::vector<ProcNetRow>& rows, std::size_t maxRows) {
    if (family != AF_INET && family != AF_INET6) return false;
    const platform::FileDescriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!socket.valid() || !ask(socket.get(), family, kind)) return false;
    const std::size_t before = rows.size();
    const auto fail = [&] {
        rows.resize(before);
        return false;
    };
    // Aligned for the message headers the kernel writes into it.
    const auto answer = std::make_unique_for_overwrite<nlmsghdr[]>(kAnswerBytes / sizeof(nlmsghdr));
    for (;;) {
        const ssize_t got = ::recv(socket.get(), answer.get(), kAnswerBytes, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return fail();
        int left = static_cast<int>(got);
        for (const nlmsghdr* header = answer.get(); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            // A dump may span several datagrams, so a used-up buffer leads to another recv, and
            // this marker is what ends the loop.
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return fail();
            // Checked before the cast, so that the fields read below lie within the message.
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return fail();
            const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // With a limit of 2, two rows are accepted and the arrival of a third fails the call.
            if (rows.size() - before >= maxRows) return fail();
            ProcNetRow row;
            row.localAddress = addressText(family, socketInfo->id.idiag_src);
            row.localPort = ntohs(socketInfo->id.idiag_sport);
            row.remoteAddress = addressText(family, socketInfo->id.idiag_dst);
            row.remotePort = ntohs(socketInfo->id.idiag_dport);
            row.kernelState = socketInfo->idiag_state;
            row.inode = socketInfo->idiag_inode;
            if (row.localAddress.empty() || row.remoteAddress.empty()) return fail();
            rows.push_back(std::move(row));
        }
        if (left != 0) return fail();  // a torn message
    }
}

}  // namespace netconn
