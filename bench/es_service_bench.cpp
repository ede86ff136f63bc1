// The simulated Endpoint Security service under the daemon's busiest load: AUTH_OPENs sent at
// 50,000 events/s for 5 s. Reports per case the deadline misses (target 0), the answer latency
// from the service accepting an event to its answer (p50/p99/max) and the largest number of
// events queued and not yet handed over.
//
// Cases: the service alone (a handler that only answers allow with the requested flags), and the
// daemon's client (serial_message_handler) whose router runs on the router benchmark's services
// with the opens it measures: an unlabelled user file, a labelled file with a cached engine
// decision (answered with no flags), the labelled file with DLP off, and a replay of the router
// benchmark's working set (random files and programs, answers of every kind).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "LatencySamples.h"
#include "BenchMain.h"
#include "EndpointSecurity/EndpointSecurityClient.h"
#include "EndpointSecurity/EventRouter.h"
#include "RouterBenchServices.h"
#include "WorkingSetServices.h"
#include "platform/es/EndpointSecuritySimulator.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using platform::es::EsMessageBuilder;
using platform::es::FileBuilder;
using platform::es::MessageStorage;
using platform::es::ProcessBuilder;
using platform::es::Simulator;

constexpr double kEventsPerSecond = 50'000;
constexpr int kSeconds = 5;
constexpr std::size_t kBurstSize = 1000;  // one message sent over and over: the service copies each anyway
constexpr std::size_t kRounds = static_cast<std::size_t>(kEventsPerSecond * kSeconds) / kBurstSize;

zeph::bench::TempFolder& folder() {
    static zeph::bench::TempFolder f("zeph-service-bench");
    return f;
}

zeph::bench::BenchServices& services() {
    static zeph::bench::BenchServices s(folder().path());
    return s;
}

std::vector<MessageStorage> opensOf(const std::string& path) {
    const MessageStorage open = EsMessageBuilder::open(FileBuilder(path).size(4096))
                                    .flags(macos::kFRead)
                                    .process(ProcessBuilder("/Applications/Editor.app/Contents/MacOS/Editor")
                                                 .pid(4000)
                                                 .teamId("EDITORTEAM")
                                                 .signingId(zeph::bench::kEditor))
                                    .build();
    std::vector<MessageStorage> opens;
    opens.reserve(kBurstSize);
    for (std::size_t i = 0; i < kBurstSize; ++i) opens.push_back(MessageStorage::copyOf(open.message()));
    return opens;
}

// One burst, sent over and over.
std::vector<std::vector<MessageStorage>> only(std::vector<MessageStorage> opens) {
    std::vector<std::vector<MessageStorage>> bursts;
    bursts.push_back(std::move(opens));
    return bursts;
}

// Sends the opens, waits for the answers and sets the counters; every answer must carry
// `expectedFlags` when it is given (a mix is only checked for being answered). `connect` makes the
// client and subscribes it to opens; false skips the case. Each round sends the next burst.
void sendOpensAndReport(benchmark::State& state, const std::vector<std::vector<MessageStorage>>& bursts,
                        std::optional<std::uint32_t> expectedFlags, const std::function<bool()>& connect,
                        const std::function<void()>& disconnect) {
    for (auto _ : state) {
        Simulator& service = Simulator::instance();
        service.reset();
        if (!connect()) {
            state.SkipWithError("no client");
            return;
        }
        for (std::size_t round = 0; round < kRounds; ++round) {
            service.deliverBurst(bursts[round % bursts.size()], kEventsPerSecond);
        }
        const bool drained = service.waitUntilIdle(std::chrono::seconds(30));

        std::vector<double> latencies;
        std::size_t misses = 0;
        std::size_t wrongAnswers = 0;
        for (const auto& outcome : service.outcomes()) {
            latencies.push_back(std::chrono::duration<double, std::micro>(outcome.latency).count());
            if (!outcome.deadlineMet) ++misses;
            if (!outcome.answered || (expectedFlags && outcome.flags != *expectedFlags)) ++wrongAnswers;
        }
        state.counters["events"] = static_cast<double>(latencies.size());
        state.counters["deadline_misses"] = static_cast<double>(misses);
        zeph::bench::reportPercentiles(state, std::move(latencies), "us");
        state.counters["peak_backlog"] = static_cast<double>(service.record().peakBacklog);
        disconnect();
        service.reset();
        if (!drained) state.SkipWithError("service did not drain");
        if (wrongAnswers > 0) state.SkipWithError("unexpected answers");
    }
}

void answerOpen(es_client_t* client, const es_message_t* message) {
    es_respond_flags_result(client, message, static_cast<std::uint32_t>(message->event.open.fflag), false);
}

void BM_ServiceAlone(benchmark::State& state) {
    es_client_t* client = nullptr;
    const auto connect = [&] {
        if (es_new_client(&client, answerOpen) != ES_NEW_CLIENT_RESULT_SUCCESS) return false;
        const es_event_type_t opensOnly[] = {ES_EVENT_TYPE_AUTH_OPEN};
        return es_subscribe(client, opensOnly, 1) == ES_RETURN_SUCCESS;
    };
    const auto disconnect = [&] { es_delete_client(client); };
    sendOpensAndReport(state, only(opensOf(zeph::bench::kUnlabelled)), macos::kFRead, connect, disconnect);
}

// The daemon's client on the given services; no identity bootstrap or watchdog starts.
void runThroughClient(benchmark::State& state, zeph::bench::BenchServices& shared,
                      const std::vector<std::vector<MessageStorage>>& bursts, std::optional<std::uint32_t> expectedFlags) {
    routeClientMessagesTo(&shared);
    setConnectedClientServices({});
    const auto connect = [] {
        const char* argv[] = {"zeph", nullptr};
        return initializeEndpointSecurity(1, argv);
    };
    sendOpensAndReport(state, bursts, expectedFlags, connect, deleteEndpointSecurityClient);
    routeClientMessagesTo(nullptr);
}

void runThroughClient(benchmark::State& state, const char* path, bool dlpActive, std::uint32_t expectedFlags) {
    zeph::bench::BenchServices& shared = services();
    shared.dlpActive = dlpActive;
    runThroughClient(state, shared, only(opensOf(path)), expectedFlags);
}

void BM_ClientUnlabelledUserFile(benchmark::State& state) {
    runThroughClient(state, zeph::bench::kUnlabelled, true, macos::kFRead);
}
void BM_ClientLabelledFileCachedDecision(benchmark::State& state) {
    runThroughClient(state, zeph::bench::kLabelled, true, 0);
}
void BM_ClientDlpOff(benchmark::State& state) { runThroughClient(state, zeph::bench::kLabelled, false, macos::kFRead); }

// The working set replayed: 50 bursts of 1,000 opens of random files by random programs.
void BM_ClientWorkingSetReplay(benchmark::State& state) {
    zeph::bench::WorkingSet& set = zeph::bench::workingSet();
    std::mt19937 random(11);
    std::vector<std::vector<MessageStorage>> bursts(50);
    for (auto& burst : bursts) {
        burst.reserve(kBurstSize);
        for (std::size_t i = 0; i < kBurstSize; ++i) {
            const auto file = random() % zeph::bench::kWorkingSetFiles;
            const auto program = random() % zeph::bench::kPrograms;
            burst.push_back(EsMessageBuilder::open(FileBuilder(set.paths[file]).size(set.sizes[file]))
                                .flags(macos::kFRead)
                                .process(ProcessBuilder(set.programPaths[program])
                                             .pid(static_cast<pid_t>(4000 + program))
                                             .signingId(set.programIds[program]))
                                .build());
        }
    }
    runThroughClient(state, set.services, bursts, std::nullopt);
}

BENCHMARK(BM_ServiceAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientUnlabelledUserFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientLabelledFileCachedDecision)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientDlpOff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientWorkingSetReplay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The client writes its status files under the root: keep them in the benchmark's folder.
    ::setenv("ZEPH_ROOT", folder().path().c_str(), 1);
    return zeph::bench::runBenchmarks(argc, argv);
}
