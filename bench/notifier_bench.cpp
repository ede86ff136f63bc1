// notifier::report() and notifier::reportAndSend() as producers on the Endpoint Security path
// call them: one row written to the SQLite store (and, for reportAndSend, a copy queued for the
// report thread), at 1 and 8 producer threads, with SQLite's default rollback journal (arg 0)
// against the store's default, WAL with commits that wait for no disk sync (arg 1). The report
// thread skips the upload (no session), so no network is timed. p50/p99 are per-thread
// percentiles of single calls, averaged over the threads.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <mutex>
#include <ratio>
#include <string>

#include "BenchMain.h"
#include "CommandHandler.h"
#include "LatencySamples.h"
#include "TrustedClock.h"
#include "globalConfigs.h"
#include "notifier.h"
#include "platform/clock/Clock.h"

namespace {

std::string g_root;

class DiscardingTransport final : public notifier_app::AppMessageTransport {
public:
    void notifyOrBuffer(const std::string&, const std::string&, bool) override {}
};

struct Rig {
    coreUtility::CommandHandler commands;
    GlobalConfigs configs{commands};  // never loaded: no server, no token
    varn::TrustedClock clock{platform::systemClock(), varn::systemBootClock(), g_root + "/trusted_time.json"};
    std::unique_ptr<notifier> subject;

    explicit Rig(const std::string& journalMode) {
        const std::string name = journalMode.empty() ? "default" : journalMode;
        NotifierSetup setup;
        setup.storePath = g_root + "/" + name + "\\reportIncident.db";
        setup.answerSocketPath = g_root + "/" + name + ".sock";
        setup.storeOptions.journalMode = journalMode;
        setup.configs = &configs;
        setup.clock = &clock;
        setup.appTransport = std::make_shared<DiscardingTransport>();
        setup.answerPeerCheck = [](int) { return false; };
        subject = std::make_unique<notifier>(std::move(setup));
    }
};

// One rig per journal mode, shared by the threads of a run and kept for the program's life.
notifier& notifierFor(int journalArg) {
    static std::mutex mutex;
    static std::array<std::unique_ptr<Rig>, 2> rigs;
    std::lock_guard lock(mutex);
    auto& rig = rigs.at(static_cast<std::size_t>(journalArg));
    if (!rig) rig = std::make_unique<Rig>(journalArg == 1 ? "WAL" : "");
    return *rig->subject;
}

ReportingInfo sampleIncident() {
    ReportingInfo record;
    record.incident_time = "2024-03-05 07:08:09.000";
    record.source = "alice";
    record.endpoint = "C02XK0AAJG5H";
    record.policy = "DLP Policy";
    record.channel = 1;
    record.destination = "FilePath: /Users/alice/Documents/quarterly-report.xlsx";
    record.action = ACTION_BLOCK;
    record.detected_by = "2.4.1";
    record.filename = "/Users/alice/Documents/quarterly-report.xlsx";
    record.application_name = "macOS";
    return record;
}

template <typename Call>
void timeCalls(benchmark::State& state, Call call) {
    notifier& subject = notifierFor(static_cast<int>(state.range(0)));
    const ReportingInfo record = sampleIncident();
    zeph::bench::timeEachCall<std::micro>(state, 1 << 18, [&] { call(subject, record); });
    state.SetLabel(state.range(0) == 1 ? "WAL" : "default journal");
}

void report(benchmark::State& state) {
    timeCalls(state, [](notifier& n, const ReportingInfo& r) { n.report(r); });
}

void reportAndSend(benchmark::State& state) {
    timeCalls(state, [](notifier& n, const ReportingInfo& r) { n.reportAndSend(r); });
}

BENCHMARK(report)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(reportAndSend)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const zeph::bench::TempFolder root("zeph-notifier-bench");
    if (!root.created()) return 1;
    g_root = root.path();
    return zeph::bench::runBenchmarks(argc, argv);
}
