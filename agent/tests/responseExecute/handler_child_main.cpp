// A response-command handler in a process of its own, for the restart tests: it runs against the
// test's event backend and, when a KILL has passed its checks, writes the hold file and waits
// there, just before the signal, until the test kills it.
//
//   edr_response_handler_child <target> <root-ca> <spool-path> <hold-file>
// The path root comes from ZEPH_ROOT.

#include <unistd.h>

#include <fstream>
#include <iostream>

#include "HandlerRig.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " <target> <root-ca> <spool-path> <hold-file>\n";
        return 2;
    }
    try {
        GrpcTlsConfig tls;
        tls.enable = true;
        tls.caPath = argv[2];
        tls.targetNameOverride = std::string(zeph::testing::kBackendHost);
        handlertest::HandlerParts parts(argv[1], tls, argv[3], platform::systemClock());
        EventResponseHandler::Parts wiring = parts.parts(platform::systemClock());
        const std::string hold = argv[4];
        wiring.beforeKill = [hold](pid_t) {
            std::ofstream(hold) << "held\n";
            for (;;) ::pause();
        };
        EventResponseHandler handler(wiring);
        std::string err;
        handler.start(err);
        std::cout << "ready" << std::endl;
        for (;;) ::pause();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
