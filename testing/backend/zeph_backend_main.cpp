// The backend stand-in as a program, for the run script: serves a sample organisation on
// 127.0.0.1 until SIGINT or SIGTERM.
//
//   zeph-backend <sample-dir> <server-config-out> <root-ca-out> [<client-ca-out-dir>]
//
// Writes the serverConfig.json a daemon needs to talk to it and the root certificate the daemon
// must trust, then prints its address. With a fourth argument it also writes the certificate of
// the CA that signs its enrolment requests (client-ca.pem) into that folder, for a server that
// takes the enrolled client certificates. SIGUSR1 makes IT write on the sample support request
// once more, right after the next listing.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "SampleBackend.h"
#include "TestPki.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: " << argv[0] << " <sample-dir> <server-config-out> <root-ca-out> [<client-ca-out-dir>]\n";
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        zeph::testing::SampleBackend backend(argv[1], "localhost");
        std::ofstream(argv[2], std::ios::trunc) << backend.serverConfigJson();
        std::ofstream(argv[3], std::ios::trunc) << backend.server().rootCaPem();
        if (argc == 5) {
            const zeph::testing::TestCa& clientCa = zeph::testing::TestPki::shared().clientCa();
            const std::filesystem::path dir = argv[4];
            zeph::testing::writeTextFile(dir / zeph::testing::PkiFiles::kClientCaCert, clientCa.certPem(),
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        }
        std::cout << "backend stand-in listening on " << backend.baseUrl() << std::endl;

        int signal = 0;
        while (sigwait(&stopSignals, &signal) == 0 && signal == SIGUSR1) {
            backend.answerSampleRequestAgain();
            std::cout << "backend stand-in: IT writes on the sample support request at the next listing" << std::endl;
        }
        std::cout << "backend stand-in: " << backend.server().requests().size() << " requests served" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "backend stand-in failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
