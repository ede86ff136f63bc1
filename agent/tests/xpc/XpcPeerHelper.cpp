// Processes at the app's end of the link, for the sender tests:
//
//   xpc_peer_helper connect <socket> <uid|-> <program> <args...>
//       connects, waits until the daemon answers a ping (so the connection was admitted), then,
//       as <uid> when one is given, runs <program> with "{fd}" in its arguments replaced by the
//       connected socket.
//   xpc_peer_helper send <fd> <method>
//       sends one request on an inherited socket and prints every frame the daemon sends back,
//       one a line, until the answer to it or the end of the connection, then "end <how>".
//
// Exits 0 when it did what it was asked, 2 on a usage error, 3 when the daemon did not answer
// the ping, 4 when it cannot change user and 5 when the program cannot be run.

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xpc/UnixSocketAddress.h"
#include "platform/xpc/XpcFrame.h"

namespace {

using platform::xpc::FrameStatus;

// Reads give up after 5 s.
void limitReads(int fd) {
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

int connectThenRun(const std::string& socketPath, std::string_view user, std::vector<std::string> command) {
    const auto address = platform::xpc::unixSocketAddress(socketPath);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // no close-on-exec: the program gets it
    if (!address || fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return 3;
    limitReads(fd);
    if (!platform::xpc::sendAll(fd, platform::xpc::encodeFrame({{"id", 0}, {"method", "pingWithReply:"}}))) return 3;
    const platform::xpc::FrameRead pong = platform::xpc::readFrame(fd);
    if (pong.status != FrameStatus::Ok || !pong.message.contains("reply")) return 3;

    if (user != "-") {
        const passwd* account = ::getpwuid(static_cast<uid_t>(std::stoul(std::string(user))));
        if (account == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 ||
            ::setuid(account->pw_uid) != 0) {
            return 4;
        }
    }
    std::vector<char*> argv;
    for (std::string& arg : command) {
        if (arg == "{fd}") arg = std::to_string(fd);
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return 5;
}

int sendOne(int fd, const std::string& method) {
    limitReads(fd);
    if (!platform::xpc::sendAll(fd, platform::xpc::encodeFrame({{"id", 1}, {"method", method}}))) {
        std::cout << "end send-failed" << std::endl;
        return 0;
    }
    for (;;) {
        const platform::xpc::FrameRead read = platform::xpc::readFrame(fd);
        switch (read.status) {
            case FrameStatus::Ok:
                std::cout << read.message.dump() << std::endl;
                if (read.message.value("id", nlohmann::json()) == 1) {
                    std::cout << "end answered" << std::endl;
                    return 0;
                }
                continue;
            case FrameStatus::Closed: std::cout << "end closed" << std::endl; return 0;
            default: std::cout << "end failed" << std::endl; return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() >= 4 && args[0] == "connect") {
            return connectThenRun(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
        }
        if (args.size() == 3 && args[0] == "send") return sendOne(std::stoi(args[1]), args[2]);
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
    }
    std::cerr << "usage: xpc_peer_helper connect <socket> <uid|-> <program> <args...> | send <fd> <method>"
              << std::endl;
    return 2;
}
