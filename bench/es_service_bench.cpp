// The simulated Endpoint Security service under the daemon's busiest load: AUTH_OPENs sent at
// 50,000 events/s for 5 s to a handler that only answers allow with the requested flags. Reports
// deadline misses (target 0), the answer latency from the service accepting an event to its
// answer (p50/p99/max) and the largest number of events queued and not yet handed over.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/es/EndpointSecuritySimulator.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using platform::es::EsMessageBuilder;
using platform::es::MessageStorage;
using platform::es::ProcessBuilder;
using platform::es::Simulator;

constexpr double kEventsPerSecond = 50'000;
constexpr int kSeconds = 5;
constexpr std::size_t kDistinctMessages = 1000;  // sent over and over: the service copies each anyway

void answerOpen(es_client_t* client, const es_message_t* message) {
    es_respond_flags_result(client, message, static_cast<std::uint32_t>(message->event.open.fflag), false);
}

void BM_ServiceSendsOpens(benchmark::State& state) {
    std::vector<MessageStorage> opens;
    for (std::size_t i = 0; i < kDistinctMessages; ++i) {
        opens.push_back(EsMessageBuilder::open("/Users/alice/Documents/report-" + std::to_string(i) + ".docx")
                            .flags(macos::kFRead | macos::kFWrite)
                            .process(ProcessBuilder("/Applications/Editor.app/Contents/MacOS/Editor")
                                         .pid(4000)
                                         .teamId("EDITORTEAM")
                                         .signingId("com.example.editor"))
                            .build());
    }
    const std::size_t rounds = static_cast<std::size_t>(kEventsPerSecond * kSeconds) / kDistinctMessages;

    for (auto _ : state) {
        Simulator& service = Simulator::instance();
        service.reset();
        es_client_t* client = nullptr;
        if (es_new_client(&client, answerOpen) != ES_NEW_CLIENT_RESULT_SUCCESS) {
            state.SkipWithError("no client");
            return;
        }
        const es_event_type_t opensOnly[] = {ES_EVENT_TYPE_AUTH_OPEN};
        es_subscribe(client, opensOnly, 1);
        for (std::size_t round = 0; round < rounds; ++round) service.deliverBurst(opens, kEventsPerSecond);
        if (!service.waitUntilIdle(std::chrono::seconds(30))) state.SkipWithError("service did not drain");

        std::vector<double> latencies;
        std::size_t misses = 0;
        for (const auto& outcome : service.outcomes()) {
            latencies.push_back(std::chrono::duration<double, std::micro>(outcome.latency).count());
            if (!outcome.deadlineMet) ++misses;
        }
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double fraction) {
            return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(fraction * (latencies.size() - 1))];
        };
        state.counters["events"] = static_cast<double>(latencies.size());
        state.counters["deadline_misses"] = static_cast<double>(misses);
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = latencies.empty() ? 0.0 : latencies.back();
        state.counters["peak_backlog"] = static_cast<double>(service.record().peakBacklog);
        es_delete_client(client);
        service.reset();
    }
}
BENCHMARK(BM_ServiceSendsOpens)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
