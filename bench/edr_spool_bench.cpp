// The EDR spool's two hot paths on a real SQLite file:
//
// BM_SpoolInsert: one scan cycle's list of mixed process, network and log-line events (2,000 and
//   25,000) stamped and written in one transaction, as the collector thread does. Counters:
//   events_per_s (target at least 50,000), bytes_per_row of stored text.
// BM_SpoolDrain: 5,000 spooled events drained to the loopback event backend over TLS, in pages
//   of 100 with one call each and the rows deleted after every accepted batch. Counters:
//   events_per_s (target at least 20,000) and cpu_ms_per_1000_events (the whole process: the
//   backend stand-in's share is included).
// BM_SpoolInsertProcesses, BM_SpoolDrainProcesses: the same over this machine's processes as the
//   process collector reports them (its real rows, about 1.7 KB each; bytes_per_row says what
//   they were here), repeated to the count with pids of their own.
// Each reports the process's peak resident set (peak_rss_mb).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "BenchMain.h"
#include "EventBackendStandIn.h"
#include "edr/EventLogging.h"
#include "edr/GrpcClient.h"
#include "processInfo/ProcessCollector.h"

namespace {

constexpr int kDrainEvents = 5000;

Edr::Header identity() {
    Edr::Header h;
    h.agent_uid = "C02XK0ABJGH5";
    h.hostname = "alice-macbook.local";
    h.user_name = "alice";
    h.user_id = "501";
    h.endpoint = "ep-5b2c";
    h.org_id = "org-42";
    h.platform = "macos";
    h.telemetry_info = {{"os", "macOS 14.2"}, {"cpu", 8}, {"mem_mb", 16384}, {"ip", "192.168.1.20"}};
    return h;
}

qorv::_FILEINFO app(int i) {
    qorv::_FILEINFO info;
    info.fileName = "helper" + std::to_string(i % 40);
    info.filePath = "/Applications/Tool" + std::to_string(i % 40) + ".app/Contents/MacOS/helper";
    info.productName = "Tool";
    info.productVersionNum = "4.2.1";
    info.companyName = "Example Inc.";
    info.fileSizeInBytes = 812345;
    info.lastWriteTime = 1700000000;
    return info;
}

// A third each of processes, connections and log lines, without ids: the spool stamps them.
std::vector<Edr::Event> scanCycle(int count) {
    std::vector<Edr::Event> events;
    events.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Edr::Event event;
        switch (i % 3) {
            case 0: {
                event.category = 1;
                Edr::Process::Details d;
                d.appInfo = app(i);
                d.parentAppInfo = app(i + 1);
                d.pid = static_cast<std::uint32_t>(1000 + i);
                d.parentPid = 1;
                d.cmdLine = d.appInfo.filePath + " --session " + std::to_string(i) + " --verbose";
                d.createdTime = 1700000000000 + i;
                d.userName = "alice";
                event.payload = d;
                break;
            }
            case 1: {
                event.category = 3;
                Edr::Network::Details d;
                d.info.src = {"192.168.1.20", static_cast<std::uint16_t>(50000 + i % 10000), ""};
                d.info.dst = {"93.184.216." + std::to_string(i % 250), 443, "cdn" + std::to_string(i % 30) + ".example.org"};
                d.info.connection.protocol = "tcp";
                d.info.traffic = {4096, 1024, 12, 9};
                d.appInfo = app(i);
                d.userName = "alice";
                event.payload = d;
                break;
            }
            default: {
                event.category = 7;
                Edr::LogCollector::Details d;
                d.source = 4;
                d.location = "/var/log/system.log";
                d.message = "kernel[0]: process " + std::to_string(1000 + i) + " exited with status 0 after 12 ms";
                event.payload = d;
                break;
            }
        }
        events.push_back(std::move(event));
    }
    return events;
}

// The process collector's events of this machine, repeated to `count`; each copy its own pid.
std::vector<Edr::Event> realProcesses(int count) {
    static const std::vector<Edr::Event> seen = [] {
        ProcessCollector collector;
        std::vector<Edr::Event> events;
        std::string error;
        collector.collect(events, error);
        return events;
    }();
    std::vector<Edr::Event> events;
    if (seen.empty()) return events;
    events.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Edr::Event event = seen[static_cast<std::size_t>(i) % seen.size()];
        std::get<Edr::Process::Details>(event.payload).pid = static_cast<std::uint32_t>(100000 + i);
        events.push_back(std::move(event));
    }
    return events;
}

using EventSource = std::vector<Edr::Event> (*)(int);

double peakRssMb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double processCpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Empties the event table through a connection of its own, outside the timed part.
void emptySpool(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_exec(db, "DELETE FROM EventLogging;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void spoolInsert(benchmark::State& state, EventSource source) {
    zeph::bench::TempFolder folder("zeph-edr-spool-bench");
    GrpcClient client;
    EventLogging spool(client);
    const std::string path = folder.path() + "/edr_events.db";
    std::string err;
    if (!spool.init(path, err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    spool.setBound({~0ull, ~0ull});  // rows are cleared between iterations behind its back
    spool.setIdentity(identity());
    const int count = static_cast<int>(state.range(0));
    const std::vector<Edr::Event> cycle = source(count);
    if (cycle.empty()) {
        state.SkipWithError("no events to insert");
        return;
    }
    std::uint64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Edr::Event> events = cycle;
        state.ResumeTiming();
        if (!spool.eventLogs(std::move(events))) {
            state.SkipWithError("insert failed");
            return;
        }
        state.PauseTiming();
        rows += static_cast<std::uint64_t>(count);
        emptySpool(path);
        state.ResumeTiming();
    }
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["bytes_per_row"] =
        static_cast<double>(spool.storedTextBytes()) / static_cast<double>(std::max<std::uint64_t>(1, spool.storedRows()));
    state.counters["peak_rss_mb"] = peakRssMb();
}

void BM_SpoolInsert(benchmark::State& state) { spoolInsert(state, scanCycle); }
void BM_SpoolInsertProcesses(benchmark::State& state) { spoolInsert(state, realProcesses); }
BENCHMARK(BM_SpoolInsert)->Arg(2000)->Arg(25000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpoolInsertProcesses)->Arg(2000)->Arg(25000)->Unit(benchmark::kMillisecond)->UseRealTime();

void spoolDrain(benchmark::State& state, EventSource source) {
    zeph::bench::TempFolder folder("zeph-edr-spool-bench");
    zeph::testing::EventBackendStandIn backend;
    GrpcClient client;
    EventLogging spool(client);
    std::string err;
    GrpcTlsConfig tls;
    tls.enable = true;
    tls.caPath = backend.rootCaPath();
    tls.targetNameOverride = std::string(zeph::testing::kBackendHost);
    if (!client.init(backend.target(), tls, err) || !spool.init(folder.path() + "/edr_events.db", err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    spool.setIdentity(identity());
    const std::vector<Edr::Event> cycle = source(kDrainEvents);
    if (cycle.empty()) {
        state.SkipWithError("no events to drain");
        return;
    }
    std::uint64_t sent = 0;
    std::uint64_t textBytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        spool.eventLogs(cycle);
        textBytes = spool.storedTextBytes();
        const double cpuBefore = processCpuSeconds();
        state.ResumeTiming();
        if (!spool.drainAndForward(err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        state.PauseTiming();
        cpu += processCpuSeconds() - cpuBefore;
        sent += kDrainEvents;
        state.ResumeTiming();
    }
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_1000_events"] = cpu * 1000.0 / (static_cast<double>(sent) / 1000.0);
    state.counters["bytes_per_row"] = static_cast<double>(textBytes) / kDrainEvents;
    state.counters["peak_rss_mb"] = peakRssMb();
}

void BM_SpoolDrain(benchmark::State& state) { spoolDrain(state, scanCycle); }
void BM_SpoolDrainProcesses(benchmark::State& state) { spoolDrain(state, realProcesses); }
BENCHMARK(BM_SpoolDrain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpoolDrainProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
