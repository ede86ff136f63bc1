// The event backend stand-in as a program, for the run script: the event service on 127.0.0.1
// until SIGINT or SIGTERM.
//
//   zeph-event-backend <root-ca-out> [--script <stream-script.jsonl>] [--client-ca <pem>] [--port <n>]
//                      [--signing-key <ed25519-private-key.pem> [--key-id <id>]]
//
// Writes the root certificate clients must trust (the server is "backend.test"), prints its
// address, one line per batch received and per acknowledgement, and the totals when stopped.
// With --client-ca, client certificates issued by that CA are required. With --signing-key, scripted directives without
// a signature are signed with that key (named "backend-1" unless --key-id says otherwise).

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "EventBackendStandIn.h"
#include "FileText.h"

namespace {

// Parsed command line. An empty string means the option was not given, which is how main decides
// whether to require client certificates, set a signer or load a script.
struct Arguments {
    std::string rootCaOut;
    std::string script;
    std::string clientCa;
    std::string signingKey;
    std::string keyId = "backend-1";
    int port = 0;
};

// Takes the first argument as the root certificate path and the rest as name and value pairs, so
// the loop steps by two. A name without a value, or an unknown name, gives false and main prints
// the usage. A repeated option keeps its last value. Paths are only stored here; main opens them
// later.
bool parse(int argc, char** argv, Arguments& out) {
    if (argc < 2) return false;
    out.rootCaOut = argv[1];
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--script") {
            out.script = value;
        } else if (name == "--client-ca") {
            out.clientCa = value;
        } else if (name == "--signing-key") {
            out.signingKey = value;
        } else if (name == "--key-id") {
            out.keyId = value;
        } else if (name == "--port") {
            // std::stoi throws on text that does not start with a number or does not fit an int;
            // main catches that apart from the usage case and also returns 2.
            out.port = std::stoi(value);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    try {
        if (!parse(argc, argv, arguments)) {
            std::cerr << "usage: " << argv[0]
                      << " <root-ca-out> [--script <stream-script.jsonl>] [--client-ca <pem>] [--port <n>]"
                         " [--signing-key <pem> [--key-id <id>]]\n";
            return 2;
        }
    } catch (const std::exception&) {
        std::cerr << "bad --port\n";
        return 2;
    }
    // The signals are blocked before the backend or any other thread exists, because new threads
    // inherit the mask. Blocked later, a server thread could take SIGINT with its default action
    // and end the process before the totals are printed. Blocked signals stay pending until
    // sigwait collects them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        zeph::testing::EventBackendOptions options;
        options.port = arguments.port;
        if (!arguments.clientCa.empty()) {
            options.clientCerts = zeph::testing::ClientCertMode::Required;
            options.clientCaPem = zeph::testing::readWholeFile(arguments.clientCa);
            // An empty result counts as a failed read, so an empty file ends the program with 1
            // just like a missing one. The signing key below follows the same rule.
            if (options.clientCaPem.empty()) throw std::runtime_error("cannot read " + arguments.clientCa);
        }
        zeph::testing::EventBackendStandIn backend(options);
        if (!arguments.signingKey.empty()) {
            const std::string pem = zeph::testing::readWholeFile(arguments.signingKey);
            if (pem.empty()) throw std::runtime_error("cannot read " + arguments.signingKey);
            backend.setDirectiveSigner(arguments.keyId, pem);
        }
        if (!arguments.script.empty()) {
            // Signer and script are set before the address is printed, so a client that waits for
            // that line meets a fully configured backend.
            backend.setStreamScript(zeph::testing::EventBackendStandIn::loadStreamScript(arguments.script));
        }
        // The temporary stream is closed at the end of this statement, so the certificate is on
        // disk before the address line appears and a script may use that line as its ready signal.
        std::ofstream(arguments.rootCaOut, std::ios::trunc) << backend.rootCaPem();
        std::cout << "event backend stand-in listening on " << backend.target() << std::endl;

        std::atomic<bool> stopping{false};
        // sigwait blocks, so it gets a thread of its own while main keeps printing. The flag is
        // atomic because both threads use it.
        std::thread waiter([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            stopping = true;
        });
        std::size_t printed = 0;
        std::size_t acksPrinted = 0;
        while (!stopping) {
            // Each pass works on its own copy of the list, and acksPrinted remembers how far
            // earlier passes got, so an acknowledgement is printed once.
            const auto acks = backend.acks();
            for (; acksPrinted < acks.size(); ++acksPrinted) {
                const auto& ack = acks[acksPrinted];
                std::cout << "ack " << ack.action_id() << ": status " << ack.status()
                          << (ack.error().empty() ? "" : " (" + ack.error() + ")") << std::endl;
            }
            // Waits for one batch more than were printed. The 200 ms limit lets the loop return to
            // new acknowledgements and the stop flag even when no batches arrive.
            if (!backend.waitForBatches(printed + 1, std::chrono::milliseconds(200))) continue;
            const auto batches = backend.batches();
            // Several batches may have come in during one wait. With printed at 3 and five batches
            // held, this prints batches 4 and 5, and the next wait asks for a sixth.
            for (; printed < batches.size(); ++printed) {
                const auto& batch = batches[printed];
                std::cout << "batch " << printed + 1 << ": " << batch.events.size() << " events"
                          << (batch.peerCommonName.empty() ? "" : " from " + batch.peerCommonName) << std::endl;
            }
        }
        // The loop ends only after the waiter has set the flag, so the join returns at once. A
        // std::thread must be joined before it is destroyed.
        waiter.join();
        std::cout << "event backend stand-in: " << backend.batchCount() << " batches, " << backend.events().size()
                  << " events (" << backend.duplicateCount() << " repeated), " << backend.hellos().size()
                  << " streams greeted, " << backend.acks().size() << " acknowledgements" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "event backend stand-in failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
