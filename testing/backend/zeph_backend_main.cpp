// The backend stand-in as a program, for the run script: serves a sample organisation on
// 127.0.0.1 until SIGINT or SIGTERM.
//
//   zeph-backend <sample-dir> <server-config-out> <root-ca-out>
//
// Writes the serverConfig.json a daemon needs to talk to it and the root certificate the daemon
// must trust, then prints its address.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "SampleBackend.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " <sample-dir> <server-config-out> <root-ca-out>\n";
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        zeph::testing::SampleBackend backend(argv[1], "localhost");
        std::ofstream(argv[2], std::ios::trunc) << backend.serverConfigJson();
        std::ofstream(argv[3], std::ios::trunc) << backend.server().rootCaPem();
        std::cout << "backend stand-in listening on " << backend.baseUrl() << std::endl;

        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cout << "backend stand-in: " << backend.server().requests().size() << " requests served" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "backend stand-in failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
