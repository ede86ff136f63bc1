// The tray app's side of the app link, as a program: for the run script and manual checks.
//
//   zeph-app-client ping
//   zeph-app-client report-incident <policy> <destination>
//
// Prints the daemon's reply (or the error) as one line. Exits 0 on a reply, 1 otherwise and 2 on
// a usage error. The daemon only admits the installed tray app, so this must run from that path.

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "UnixSocket/VarnProtocols.h"
#include "paths/ZephPaths.h"
#include "platform/xpc/XpcClient.h"

namespace {

constexpr std::chrono::seconds kAnswerLimit{10};
constexpr std::chrono::seconds kCloseGrace{1};

struct Call {
    std::string_view selector;
    nlohmann::json args;
};

int usage(const char* program) {
    std::cerr << "usage: " << program << " ping\n"
              << "       " << program << " report-incident <policy> <destination>\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Call call;
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "ping" && argc == 2) {
        call = {VarnDaemonProtocol::kPing, nlohmann::json::array()};
    } else if (command == "report-incident" && argc == 4) {
        call = {VarnDaemonProtocol::kReportIncident, nlohmann::json::array({argv[2], argv[3]})};
    } else {
        return usage(argv[0]);
    }

    try {
        std::string error;
        const std::string socketPath = zeph::paths::resolve(zeph::paths::kXpcServiceSocket);
        const std::unique_ptr<platform::xpc::XpcClient> client =
            platform::xpc::XpcClient::connect({.socketPath = socketPath, .daemonUid = 0}, &error);
        if (!client) {
            std::cout << call.selector << " error: cannot reach the daemon at " << socketPath << ": " << error
                      << std::endl;
            return 1;
        }
        const auto answer = client->call(call.selector, call.args, kAnswerLimit);
        // The daemon closes a refused peer's connection without answering; the call may notice
        // (a failed write) before the reader has seen the close.
        if (!answer && client->waitUntilClosed(kCloseGrace)) {
            std::cout << call.selector << " error: the daemon closed the connection (is this the installed app?)"
                      << std::endl;
            return 1;
        }
        if (!answer) {
            std::cout << call.selector << " error: no answer within " << kAnswerLimit.count() << "s" << std::endl;
            return 1;
        }
        if (!answer->reply) {
            std::cout << call.selector << " error: " << answer->error << std::endl;
            return 1;
        }
        std::cout << call.selector << " reply: " << answer->reply->dump() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cout << call.selector << " error: " << e.what() << std::endl;
        return 1;
    }
}
