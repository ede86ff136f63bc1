// Reliability of the event spool against a loopback event backend over TLS, as a driver that
// prints what it saw and exits non-zero when a promise broke:
//
// 1. An agent process is killed (SIGKILL) while the backend stalls one of its batches; a new
//    agent process on the same spool file sends everything: every spooled event arrives at
//    least once, and the repeats are counted.
// 2. The backend is down for ten drains while events keep coming, with a small bound: the spool
//    never holds more than the bound, and once the backend is back it drains fully; what arrives
//    is what was spooled less what the bound dropped, plus the notices that say so.
//
//   edr_spool_reliability                       runs both
//   edr_spool_reliability agent <db> <target> <root-ca> <count>   (the agent process of 1)

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EventBackendStandIn.h"
#include "FileText.h"
#include "edr/EventLogging.h"
#include "edr/GrpcClient.h"

namespace {

using namespace std::chrono_literals;
using zeph::testing::BatchReply;
using zeph::testing::EventBackendStandIn;

constexpr auto kWait = std::chrono::seconds(30);

GrpcTlsConfig tlsFor(const std::string& rootCa) {
    GrpcTlsConfig tls;
    tls.enable = true;
    tls.caPath = rootCa;
    tls.targetNameOverride = std::string(zeph::testing::kBackendHost);
    return tls;
}

std::vector<Edr::Event> numberedEvents(const std::string& prefix, int count) {
    std::vector<Edr::Event> events;
    for (int i = 0; i < count; ++i) {
        Edr::Event event;
        event.header.event_uid = prefix + std::to_string(i);
        event.category = 1;
        Edr::Process::Details details;
        details.pid = static_cast<std::uint32_t>(1000 + i);
        details.cmdLine = "/usr/bin/worker --job " + std::to_string(i);
        event.payload = details;
        events.push_back(std::move(event));
    }
    return events;
}

bool check(bool condition, const std::string& what) {
    std::cout << (condition ? "  ok   " : "  FAIL ") << what << std::endl;
    return condition;
}

// Drains until the spool is empty; the channel may need a moment after the backend returns.
bool drainFully(EventLogging& spool, GrpcClient& client) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    std::string err;
    while (spool.storedRows() > 0) {
        if (std::chrono::steady_clock::now() > until) {
            std::cerr << "drain did not finish: " << err << "\n";
            return false;
        }
        if (!client.connect()) continue;
        spool.drainAndForward(err);
    }
    return true;
}

// The agent process of scenario 1: spools `count` events, then drains until empty.
int runAgent(const std::string& db, const std::string& target, const std::string& rootCa, int count) {
    GrpcClient client;
    EventLogging spool(client);
    std::string err;
    if (!client.init(target, tlsFor(rootCa), err) || !spool.init(db, err)) {
        std::cerr << "agent: " << err << "\n";
        return 1;
    }
    if (count > 0 && !spool.eventLogs(numberedEvents("kill-", count))) return 1;
    std::cout << "agent: spooled " << spool.storedRows() << std::endl;
    return drainFully(spool, client) ? 0 : 1;
}

bool killDuringStalledBatch(const std::string& self, const std::filesystem::path& dir) {
    std::cout << "1. agent killed while a batch is stalled, then restarted" << std::endl;
    constexpr int kSpooled = 1200;
    EventBackendStandIn backend;
    backend.queueBatchReplies({BatchReply::accept(), BatchReply::stalled()});
    const std::string db = (dir / "kill.db").string();
    const std::vector<std::string> agentArgs = {self, "agent", db, backend.target(), backend.rootCaPath()};

    bool ok = true;
    {
        auto args = agentArgs;
        args.push_back(std::to_string(kSpooled));
        zeph::testing::ChildProcess agent({.args = args});
        ok &= check(backend.waitForStalled(1, kWait), "the second batch stalls");
        agent.signal(SIGKILL);
        const auto status = agent.wait(kWait);
        ok &= check(!status.exited && status.signal == SIGKILL, "the agent died by SIGKILL");
    }
    backend.setBatchReply(BatchReply::accept());
    backend.releaseStalled();
    {
        auto args = agentArgs;
        args.push_back("0");
        zeph::testing::ChildProcess agent({.args = args});
        const auto status = agent.wait(kWait);
        ok &= check(status.exited && status.code == 0, "the restarted agent drained its spool");
    }
    const auto counts = backend.countsByUid();
    std::size_t missing = 0;
    for (int i = 0; i < kSpooled; ++i) missing += counts.count("kill-" + std::to_string(i)) == 0 ? 1 : 0;
    std::cout << "  spooled " << kSpooled << ", received " << backend.events().size() << " in "
              << backend.batchCount() << " batches, distinct " << counts.size() << ", repeated "
              << backend.duplicateCount() << ", missing " << missing << std::endl;
    ok &= check(missing == 0, "every spooled event arrived at least once");
    // The batch in flight and the accepted one being settled beside it may both come again.
    ok &= check(backend.duplicateCount() <= 200, "only the two unsettled batches came twice");
    return ok;
}

bool backendDownWithABound(const std::filesystem::path& dir) {
    std::cout << "2. backend down for ten drains, spool bounded to 300 rows" << std::endl;
    constexpr std::uint64_t kBound = 300;
    constexpr int kRounds = 10;
    constexpr int kPerRound = 100;
    EventBackendStandIn backend;
    GrpcClient client;
    EventLogging spool(client);
    std::string err;
    if (!client.init(backend.target(), tlsFor(backend.rootCaPath()), err) ||
        !spool.init((dir / "bound.db").string(), err)) {
        std::cerr << err << "\n";
        return false;
    }
    spool.setBound({kBound, SpoolBound{}.maxTextBytes});
    backend.stop();

    bool ok = true;
    std::uint64_t highest = 0;
    for (int round = 0; round < kRounds; ++round) {
        spool.eventLogs(numberedEvents("r" + std::to_string(round) + "-", kPerRound));
        const bool drained = spool.drainAndForward(err);
        ok &= drained == false;
        highest = std::max(highest, spool.storedRows());
    }
    ok &= check(highest <= kBound, "the spool never held more than " + std::to_string(kBound) + " rows (most: " +
                                       std::to_string(highest) + ")");
    backend.restart();
    ok &= check(drainFully(spool, client), "drained fully once the backend was back");

    std::uint64_t dropped = 0;
    std::set<std::string> received;
    std::size_t notices = 0;
    for (const auto& event : backend.events()) {
        if (event.has_log_collector()) {
            ++notices;
            dropped += nlohmann::json::parse(event.log_collector().extra_json()).value("dropped_oldest", 0ull);
        } else {
            received.insert(event.header().event_uid());
        }
    }
    const std::uint64_t spooled = kRounds * kPerRound;
    std::cout << "  spooled " << spooled << ", dropped " << dropped << ", received " << received.size() << " + "
              << notices << " notices" << std::endl;
    ok &= check(received.size() == spooled - dropped, "received = spooled - dropped");
    ok &= check(notices > 0, "the backend was told of the drops");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "agent") return runAgent(argv[2], argv[3], argv[4], std::stoi(argv[5]));
    if (argc != 1) {
        std::cerr << "usage: " << argv[0] << "\n";
        return 2;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::filesystem::path dir = zeph::testing::makeTempDir("zeph-edr-reliability");
    bool ok = false;
    try {
        ok = killDuringStalledBatch(self, dir);
        ok = backendDownWithABound(dir) && ok;
    } catch (const std::exception& e) {
        std::cerr << "driver failed: " << e.what() << "\n";
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::cout << (ok ? "reliability: all promises held" : "reliability: FAILED") << std::endl;
    return ok ? 0 : 1;
}
