// The EDR collectors' passes on realistic working sets: each pass timed on its own, reported as
// p50 / p99 / max in milliseconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchMain.h"

// --- network, interface, package and system log collectors ------------------------------------
#include "networkInfo/NetworkConnectionCollector.h"
#include "networkInterfaces/NetworkInterfaceCollector.h"
#include "packagesInfo/PackageCollector.h"
#include "sysLogInfo/SysLogCollector.h"

namespace {

namespace fs = std::filesystem;

double processCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void reportPasses(benchmark::State& state, std::vector<double>& wallMs) {
    if (wallMs.empty()) return;
    std::sort(wallMs.begin(), wallMs.end());
    const auto at = [&](double q) { return wallMs[std::min(wallMs.size() - 1, static_cast<std::size_t>(q * wallMs.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = wallMs.back();
}

template <typename Pass>
void timePasses(benchmark::State& state, Pass pass) {
    std::vector<double> wallMs;
    double cpuMs = 0;
    std::size_t events = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        events += pass();
        wallMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpuMs += processCpuMs() - cpuStart;
    }
    state.counters["cpu_ms"] = cpuMs / static_cast<double>(std::max<std::size_t>(wallMs.size(), 1));
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
    reportPasses(state, wallMs);
}

// 10,000 sockets of this process: 2,000 loopback TCP connections (both ends) and 6,000 UDP sockets.
struct OpenSockets {
    std::vector<int> fds;
    bool ok = true;
    OpenSockets() {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 20000);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 4096) == 0 &&
             ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        fds.push_back(listener);
        for (int i = 0; ok && i < 2000; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM, 0);
            ok = client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            fds.push_back(client);
            const int accepted = ::accept(listener, nullptr, nullptr);
            ok = ok && accepted >= 0;
            fds.push_back(accepted);
        }
        for (int i = 0; ok && i < 5999; ++i) {
            const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = udp >= 0 && ::bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
            fds.push_back(udp);
        }
    }
    ~OpenSockets() {
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
};

void BM_NetworkPass(benchmark::State& state) {
    OpenSockets sockets;
    if (!sockets.ok) {
        state.SkipWithError("cannot open the sockets");
        return;
    }
    NetworkConnectionCollector collector({.resolver = [](const std::string&, bool) { return std::string(); }});
    timePasses(state, [&] {
        std::vector<Edr::Event> events;
        std::string error;
        collector.collect(events, error);
        return events.size();
    });
}
BENCHMARK(BM_NetworkPass)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_InterfacePass(benchmark::State& state) {
    NetworkInterfaceCollector collector;
    timePasses(state, [&] {
        std::vector<Edr::Event> events;
        std::string error;
        collector.collect(events, error);
        return events.size();
    });
}
BENCHMARK(BM_InterfacePass)->Unit(benchmark::kMillisecond)->Iterations(200);

// 200 bundles of 20 files (4 KiB each) and a committed baseline: the steady pass that finds no change.
void BM_PackagePass(benchmark::State& state) {
    zeph::bench::TempFolder folder("edr-packages");
    const std::string apps = folder.path() + "/Applications";
    for (int i = 0; i < 200; ++i) {
        const fs::path contents = fs::path(apps) / ("App" + std::to_string(i) + ".app") / "Contents";
        fs::create_directories(contents / "Resources");
        std::ofstream(contents / "Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleName</key><string>App)"
            << i << "</string><key>CFBundleShortVersionString</key><string>1." << i
            << "</string><key>CFBundleIdentifier</key><string>com.example.app" << i << "</string></dict></plist>";
        for (int f = 0; f < 20; ++f) {
            std::ofstream(contents / "Resources" / ("r" + std::to_string(f))) << std::string(4096, 'r');
        }
    }
    PackageCollector::Options options;
    options.appFolders = {apps};
    options.baselinePath = folder.path() + "/package_baseline.tsv";
    {
        PackageCollector first(options);
        std::vector<Edr::Event> events;
        std::string error;
        first.collect(events, error);
        first.commitState();
    }
    timePasses(state, [&] {
        PackageCollector collector(options);
        std::vector<Edr::Event> events;
        std::string error;
        collector.collect(events, error);
        return std::size_t{200};
    });
}
BENCHMARK(BM_PackagePass)->Unit(benchmark::kMillisecond)->Iterations(30);

// 5,000 lines of 120 bytes from one file per pass; items are lines.
void BM_LogTail(benchmark::State& state) {
    zeph::bench::TempFolder folder("edr-syslog");
    const std::string log = folder.path() + "/system.log";
    {
        std::ofstream out(log);
        const std::string line(119, 'l');
        for (int i = 0; i < 5000; ++i) out << line << '\n';
    }
    const std::string stateFile = folder.path() + "/state.tsv";
    std::ofstream(stateFile).flush();
    timePasses(state, [&] {
        SysLogCollector::Options options;
        options.sources = {{log, "syslog", 0}};
        options.statePath = stateFile;
        SysLogCollector collector(options);
        std::vector<Edr::Event> events;
        std::string error;
        collector.collect(events, error);
        return events.size();
    });
}
BENCHMARK(BM_LogTail)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
// --- end of the network, interface, package and system log collectors -------------------------

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
