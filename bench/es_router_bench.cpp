// The event router's decision for file opens the caches already know, as the Endpoint Security
// delivery queue waits for it: auth_event_handler on the real access cache, pre-filter, label
// store (a SQLite file) and policy engine, at 1 and 8 threads sharing them. Cases: an unlabelled
// user file (answered from the cache), a labelled file whose engine decision is cached (two
// label-store reads and a cached decision), and DLP off. Loggers are absent, so no line is
// formatted. p50/p99 are per-thread percentiles of single calls, averaged over the threads.
//
// Working set (the daemon's real shape): 20,000 user files of which 5,000 are labelled with
// findings lists as the scanner stores them, 50 programs of which 10 are blocked from FINANCIAL
// files, a random file and program per open, warmed caches, on the real router, access cache,
// pre-filter, label store and engine, at 1 and 8 threads; the same while a writer stores 100 rows
// a second through the store's write path (commit listener, WAL checkpoints included); opens of a
// file whose findings list held 625,000 lines; the first open of each of 5,000 labelled files
// after a restart (store reopened, empty cache). Samples of all threads are merged before
// p50/p99/p99.9/max are taken (nanoseconds).
//
// File-change mix: renames, unlinks and attribute changes of protected and unprotected paths
// answered by the real self-protection state, and NOTIFY_CLOSE bursts of modified unknown user
// files paced at 10,000 per second, whose scans go through a real concurrent queue; the peak
// number of scans waiting for a worker is reported as peak_backlog.
//
// Last, as the daemon runs (these rows leave their state behind, so they come after the others):
//  - DaemonLoggers: the working set's opens with the daemon's six loggers made as at its start
//    (asynchronous, rotating files under a root of the benchmark's own): labelled files, whose
//    decision writes the DLP lines, and unlabelled files, answered from the access cache.
//  - FixedReads: the same 200 reads of a large table back to back and after each pause of the
//    paced rows, with nothing of the daemon: the part of a paced call that is the machine's.
//  - PolicySwapEverySecond: the working set's labelled opens, with the daemon's loggers on, while a
//    policy document of 27 MB (as text) is published every second as the daemon publishes one (a fresh copy, into the global
//    configuration, then the engine's reload, on a publishing thread of its own; a publication that
//    outlasts the second starts the next at once). The opens read the document from the global configuration. At 8 threads as
//    fast as they go, and paced at 4 threads of 10,000 opens a second. `swaps` counts the
//    publications during the measured run.
// The heap is set up as the daemon's start sets it (platform::tuneHeapForLargeReleases).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <string>

#include <random>

#include "BenchMain.h"
#include "EndpointSecurity/EventRouter.h"
#include "coreUtility/ReleaseOnWorker.h"
#include "globalConfigs.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "LatencySamples.h"
#include "RouterBenchServices.h"
#include "WorkingSetServices.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/es/EsMessageBuilder.h"
#include "platform/memory/HeapTuning.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/SelfProtectionEnforcement.h"

namespace {

using zeph::bench::BenchServices;
using zeph::bench::kEditor;
using zeph::bench::kLabelled;
using zeph::bench::kUnlabelled;
using zeph::bench::WorkingSet;
using zeph::bench::kWorkingSetFiles;
using zeph::bench::kLabelledFiles;
using zeph::bench::kPrograms;
using zeph::bench::kBlockedPrograms;
using zeph::bench::labelOf;
using zeph::bench::scannedRecord;

// One open message with its own records.
struct OpenMessage {
    OpenMessage(const char* path, const char* signingId) {
        program.path = {std::char_traits<char>::length(kProgram), kProgram};
        process.executable = &program;
        process.signing_id = {std::char_traits<char>::length(signingId), signingId};
        file.path = {std::char_traits<char>::length(path), path};
        file.stat.st_size = 4096;
        message.event_type = ES_EVENT_TYPE_AUTH_OPEN;
        message.action_type = ES_ACTION_TYPE_AUTH;
        message.process = &process;
        message.event.open.fflag = macos::kFRead;
        message.event.open.file = &file;
    }
    static constexpr const char* kProgram = "/Applications/Editor.app/Contents/MacOS/Editor";
    es_file_t program{};
    es_process_t process{};
    es_file_t file{};
    es_message_t message;
};

zeph::bench::TempFolder& folder() {
    static zeph::bench::TempFolder f("zeph-router-bench");
    return f;
}

BenchServices& services() {
    static BenchServices s(folder().path());
    return s;
}

void runOpens(benchmark::State& state, const char* path, bool dlpActive, es_auth_result_t expected) {
    BenchServices& shared = services();
    if (state.thread_index() == 0) shared.dlpActive = dlpActive;
    const OpenMessage open(path, kEditor);
    if (auth_event_handler(&open.message, shared) != expected) state.SkipWithError("unexpected answer");
    zeph::bench::timeEachCall<std::micro>(state, 200'000, [&] { return auth_event_handler(&open.message, shared); });
}

void BM_UnlabelledUserFile(benchmark::State& state) { runOpens(state, kUnlabelled, true, ES_AUTH_RESULT_ALLOW); }
void BM_LabelledFileCachedDecision(benchmark::State& state) { runOpens(state, kLabelled, true, ES_AUTH_RESULT_DENY); }
void BM_DlpOff(benchmark::State& state) { runOpens(state, kLabelled, false, ES_AUTH_RESULT_ALLOW); }

BENCHMARK(BM_UnlabelledUserFile)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LabelledFileCachedDecision)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DlpOff)->Threads(1)->Threads(8)->UseRealTime();

// --- working set ---------------------------------------------------------------------------------

using zeph::bench::workingSet;

// Stores 100 rows a second through the store's write path while it runs: rescans of working-set
// files (labels change now and then) with findings lists of a few hundred lines.
class ScannerWrites {
public:
    explicit ScannerWrites(WorkingSet& set)
        : thread_([&set, this](std::stop_token stop) {
              std::mt19937 random(7);
              auto next = std::chrono::steady_clock::now();
              while (!stop.stop_requested()) {
                  const int n = static_cast<int>(random() % kWorkingSetFiles);
                  const DataLabel label = n < kLabelledFiles ? labelOf(n + static_cast<int>(random() % 2)) : DataLabel::NONE;
                  set.services.store().addOrUpdateFile(scannedRecord(set.paths[static_cast<std::size_t>(n)], label,
                                                                     set.sizes[static_cast<std::size_t>(n)],
                                                                     n < kLabelledFiles ? 300 : 0, random()));
                  ++written_;
                  next += std::chrono::milliseconds(10);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    std::uint64_t written() const { return written_.load(); }

private:
    std::atomic<std::uint64_t> written_{0};
    std::jthread thread_;
};

void runWorkingSet(benchmark::State& state, zeph::bench::MergedLatency& latency, bool withScanner) {
    WorkingSet& set = workingSet();
    std::unique_ptr<ScannerWrites> writes;
    if (withScanner && state.thread_index() == 0) writes = std::make_unique<ScannerWrites>(set);
    std::mt19937 random(static_cast<std::uint32_t>(state.thread_index()) * 7919u + 1);
    latency.run(state, 4'000'000, [&] {
        const int file = static_cast<int>(random() % kWorkingSetFiles);
        const int program = static_cast<int>(random() % kPrograms);
        const es_auth_result_t answer = set.open(file, program);
        benchmark::DoNotOptimize(answer);
        return true;
    });
    if (writes) state.counters["rows_written"] = static_cast<double>(writes->written());
}

void BM_WorkingSet(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    runWorkingSet(state, latency, false);
}
void BM_WorkingSetWithScanner(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    runWorkingSet(state, latency, true);
}
BENCHMARK(BM_WorkingSet)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_WorkingSetWithScanner)->Threads(1)->Threads(8)->UseRealTime()->MinTime(6);

// A labelled file whose findings list held 625,000 lines (a large CSV of phone numbers).
void BM_LargeFindingsFile(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    WorkingSet& set = workingSet();
    const int file = kWorkingSetFiles - 1;  // an unlabelled file until now
    set.services.store().addOrUpdateFile(
        scannedRecord(set.paths[file], DataLabel::FINANCIAL, set.sizes[file], 625'000, 99));
    std::uint32_t program = 0;
    latency.run(state, 4'000'000, [&] {
        const es_auth_result_t answer = set.open(file, static_cast<int>(program++ % kPrograms));
        return answer == ((program - 1) % kPrograms < kBlockedPrograms ? ES_AUTH_RESULT_DENY : ES_AUTH_RESULT_ALLOW);
    });
}
BENCHMARK(BM_LargeFindingsFile)->Threads(1)->UseRealTime();

// After a restart every labelled file's first open misses the access cache.
void BM_ColdStartOpens(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    WorkingSet& set = workingSet();
    set.services.restart();
    int file = 0;
    latency.run(state, kLabelledFiles, [&] {
        const es_auth_result_t answer = set.open(file++, 0);  // program 0 is blocked from FINANCIAL
        benchmark::DoNotOptimize(answer);
        return true;
    });
    set.warm();
}
BENCHMARK(BM_ColdStartOpens)->Threads(1)->Iterations(kLabelledFiles)->UseRealTime();

// --- file-change mix ----------------------------------------------------------------------------

constexpr const char* kProtectedFile = "/Library/Application Support/zeph/serverFiles/app.json";

struct ProtectionRig {
    ProtectionRig() : state(folder().path() + "/protection_state"), enforcer(state, quietHooks(), 1) {
        state.initializeStateFile();
    }
    static EnforcementHooks quietHooks() {
        EnforcementHooks hooks;
        hooks.shouldNotify = [](int) { return false; };
        hooks.raiseIncident = [](const std::string&, const std::string&) {};
        hooks.notifyUser = [](std::string) {};
        return hooks;
    }
    ProtectionStateManager state;
    SelfProtectionEnforcer enforcer;
};

ProtectionRig& protection() {
    static ProtectionRig rig;
    return rig;
}

platform::es::EsMessageBuilder byStranger(platform::es::EsMessageBuilder builder) {
    builder.process(platform::es::ProcessBuilder("/tmp/tool").pid(4000).users(501, 501));
    return builder;
}

void runFileChanges(benchmark::State& state, const char* path) {
    using platform::es::EsMessageBuilder;
    BenchServices& shared = services();
    if (state.thread_index() == 0) {
        shared.dlpActive = false;
        shared.enforcer = &protection().enforcer;
    }
    const std::string target(path);
    const std::vector<platform::es::MessageStorage> mix = [&] {
        std::vector<platform::es::MessageStorage> built;
        built.push_back(byStranger(EsMessageBuilder::renameToNewPath(target, "/Users/alice/Documents", "r.txt")).build());
        built.push_back(byStranger(EsMessageBuilder::unlink(target)).build());
        built.push_back(byStranger(EsMessageBuilder::setattrlist(target)).build());
        built.push_back(byStranger(EsMessageBuilder::setmode(target, 0777)).build());
        return built;
    }();
    std::size_t next = 0;
    zeph::bench::timeEachCall<std::micro>(state, 200'000, [&] {
        const es_message_t& message = mix[next++ % mix.size()].message();
        return auth_event_handler(&message, shared);
    });
}

void BM_FileChangesProtected(benchmark::State& state) { runFileChanges(state, kProtectedFile); }
void BM_FileChangesUnprotected(benchmark::State& state) { runFileChanges(state, "/Users/alice/Documents/notes.txt"); }

// 10,000 modified closes of unknown user files, one every 100 us, each handing a scan to the queue.
void BM_CloseBurst10kPerSecond(benchmark::State& state) {
    using platform::es::EsMessageBuilder;
    using platform::es::FileBuilder;
    BenchServices& shared = services();
    shared.dlpActive = true;
    shared.enforcer = nullptr;
    platform::ConcurrentQueue queue("bench.close.scans", {.workers = 4, .maxBacklog = 1024});
    shared.queue = &queue;
    shared.peakBacklog = 0;
    constexpr int kBurst = 10'000;
    std::vector<platform::es::MessageStorage> closes;
    closes.reserve(kBurst);
    for (int i = 0; i < kBurst; ++i) {
        closes.push_back(
            EsMessageBuilder::close(FileBuilder("/Users/alice/Documents/new" + std::to_string(i) + ".txt")
                                        .inode(static_cast<std::uint64_t>(i) + 1)
                                        .size(4096),
                                    true)
                .build());
    }
    std::vector<double> samples;
    samples.reserve(kBurst);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBurst; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(100) * i);
            const auto before = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(auth_event_handler(&closes[static_cast<std::size_t>(i)].message(), shared));
            samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
        }
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "us");
    state.counters["peak_backlog"] = static_cast<double>(shared.peakBacklog.load());
    state.counters["refused"] = static_cast<double>(queue.overflowCount());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBurst);
    shared.queue = nullptr;
}

BENCHMARK(BM_FileChangesProtected)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_FileChangesUnprotected)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CloseBurst10kPerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- as the daemon runs ---------------------------------------------------------------------------

// The daemon's loggers, made once under the benchmark's own root and kept to the end.
bool daemonLoggers() {
    static const bool made = [] {
        zeph::paths::setRoot(folder().path() + "/root");
        return initializeLoggingSystems();
    }();
    return made;
}

// Opens of random working-set files below `files`, from `first` on, by random programs; each
// thread starts one every `pace`, or as fast as it can.
void runLoggedOpens(benchmark::State& state, zeph::bench::MergedLatency& latency, int first, int files,
                    std::chrono::nanoseconds pace = {}) {
    if (!daemonLoggers()) {
        state.SkipWithError("the loggers could not be made");
        return;
    }
    WorkingSet& set = workingSet();
    std::mt19937 random(static_cast<std::uint32_t>(state.thread_index()) * 7919u + 3);
    latency.run(state, 2'000'000, [&] {
        const int file = first + static_cast<int>(random() % static_cast<std::uint32_t>(files));
        const int program = static_cast<int>(random() % kPrograms);
        const es_auth_result_t answer = set.open(file, program);
        return file < kLabelledFiles || answer == ES_AUTH_RESULT_ALLOW;
    }, pace);
    if (state.thread_index() == 0) flushAllLoggers();
}

void BM_DaemonLoggersLabelled(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    runLoggedOpens(state, latency, 0, kLabelledFiles);
}
void BM_DaemonLoggersUnlabelled(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    runLoggedOpens(state, latency, kLabelledFiles, kWorkingSetFiles - kLabelledFiles);
}
// Eight threads at 2,500 opens a second each: 20,000 decisions a second, forty times a busy Mac's
// rate, which the log writer and the loggers' own thread keep up with.
void BM_DaemonLoggersLabelledPaced(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    runLoggedOpens(state, latency, 0, kLabelledFiles, std::chrono::microseconds(400));
}
void BM_DaemonLoggersUnlabelledPaced(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    runLoggedOpens(state, latency, kLabelledFiles, kWorkingSetFiles - kLabelledFiles, std::chrono::microseconds(400));
}
BENCHMARK(BM_DaemonLoggersLabelled)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DaemonLoggersUnlabelled)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DaemonLoggersLabelledPaced)->Threads(8)->UseRealTime()->MinTime(5);
BENCHMARK(BM_DaemonLoggersUnlabelledPaced)->Threads(8)->UseRealTime()->MinTime(5);

// The machine's own share of a paced call: each thread reads the same 200 cache lines of a 64 MB
// table (about what one decision's hash buckets, nodes and strings span), back to back and after
// each 400 us sleep as in the paced rows. What the pause adds here, with no code of the daemon, is
// what the processor's caches and address translations lose while the thread sleeps.
void runFixedReads(benchmark::State& state, zeph::bench::MergedLatency& latency, std::chrono::nanoseconds pace) {
    static const std::vector<std::uint64_t> table = [] {
        std::vector<std::uint64_t> values(std::size_t{8} << 20);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = i;
        return values;
    }();
    std::mt19937 random(static_cast<std::uint32_t>(state.thread_index()) * 7919u + 11);
    std::array<std::size_t, 200> lines{};
    for (std::size_t& line : lines) line = random() % table.size();
    latency.run(state, 2'000'000, [&] {
        std::uint64_t sum = 0;
        for (const std::size_t line : lines) sum += table[line];
        benchmark::DoNotOptimize(sum);
        return true;
    }, pace);
}
void BM_FixedReadsBackToBack(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    runFixedReads(state, latency, {});
}
void BM_FixedReadsPaced(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    runFixedReads(state, latency, std::chrono::microseconds(400));
}
BENCHMARK(BM_FixedReadsBackToBack)->Threads(8)->UseRealTime()->MinTime(1);
BENCHMARK(BM_FixedReadsPaced)->Threads(8)->UseRealTime()->MinTime(5);

// The working set's policy grown to 27 MB of text with what a large organisation's policy holds:
// application classifications of their own programs, their groups, and policies naming them.
nlohmann::json largeWorkingSetDocument() {
    constexpr std::size_t kTextBytes = 27'000'000;
    nlohmann::json document = zeph::bench::workingSetDocument();
    nlohmann::json& apps = document["CLASSIFICATIONS"]["APP_CLASSIFICATIONS"];
    nlohmann::json& groups = document["CLASSIFICATION_GROUPS"]["APP_CLASSIFICATION_GROUPS"];
    nlohmann::json& policies = document["DLP_CONTROL_POLICY"]["APP_FILE_ACCESS_POLICIES"];
    std::size_t bytes = document.dump().size();
    for (int n = 0; bytes < kTextBytes; ++n) {
        nlohmann::json names = nlohmann::json::array();
        for (int k = 0; k < 8; ++k) names.push_back("com.vendor" + std::to_string(n) + ".tool" + std::to_string(k));
        const std::string id = "ac-" + std::to_string(n);
        const std::string group = "g-" + std::to_string(n);
        nlohmann::json app = {{"app_name", std::move(names)}, {"description", "Tools of vendor " + std::to_string(n)}};
        nlohmann::json grouped = {{"app_classification_ids", {id}}};
        nlohmann::json policy = {{"action", n % 2 == 0 ? "block" : "allow"},
                                 {"app_classification_groups", {group}},
                                 {"file_classifications", {"c1"}}};
        bytes += id.size() + group.size() + app.dump().size() + grouped.dump().size() + policy.dump().size() + 12;
        apps[id] = std::move(app);
        groups[group] = std::move(grouped);
        policies.push_back(std::move(policy));
    }
    return document;
}

// Publishes the policy as the daemon's configuration loop does, on a thread of its own that lives
// as long as the process: the global configuration first, then the engine's reload. Like the
// daemon, no thread that answers opens ever builds a document, and no document is built on a
// thread whose allocator arena a later thread inherits.
class PolicyPublisher {
public:
    explicit PolicyPublisher(WorkingSet& set) : set_(set), thread_([this](std::stop_token stop) { run(stop); }) {}

    // Publishes `document`, then returns; from then on a fresh copy of it (with a new revision) every
    // second, or at once when a publication outlasts its second, until stop().
    void start(const nlohmann::json& document) {
        std::unique_lock lock(mutex_);
        document_ = &document;
        published_ = 0;
        firstDone_ = false;
        running_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return firstDone_; });
    }

    // Ends the publications (after the one under way) and returns how many followed the first.
    int stop() {
        std::unique_lock lock(mutex_);
        running_ = false;
        changed_.notify_all();
        changed_.wait(lock, [&] { return idle_; });
        return published_;
    }

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            idle_ = true;
            changed_.notify_all();
            if (!changed_.wait(lock, stop, [&] { return running_; })) return;
            idle_ = false;
            const nlohmann::json& document = *document_;
            lock.unlock();
            publish(document);
            lock.lock();
            firstDone_ = true;
            changed_.notify_all();
            auto next = std::chrono::steady_clock::now();
            for (int revision = 1;; ++revision) {
                next += std::chrono::seconds(1);
                if (changed_.wait_until(lock, stop, next, [&] { return !running_; }) || stop.stop_requested()) break;
                lock.unlock();
                nlohmann::json copy = document;
                copy["revision"] = revision;
                publish(copy);
                lock.lock();
                ++published_;
            }
            if (stop.stop_requested()) return;
        }
    }

    void publish(const nlohmann::json& document) {
        GlobalConfigs::getInstance()->updateJsonConfig(document);
        set_.services.engine().reload(GlobalConfigs::getInstance()->getJsonConfigRef());
    }

    WorkingSet& set_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    const nlohmann::json* document_ = nullptr;
    bool running_ = false;
    bool firstDone_ = false;
    bool idle_ = false;
    int published_ = 0;
    std::jthread thread_;  // last: started once the rest is made
};

PolicyPublisher& publisher(WorkingSet& set) {
    static PolicyPublisher instance(set);
    return instance;
}

// Opens as fast as each thread can, or one every `pace` per thread.
void runPolicySwaps(benchmark::State& state, zeph::bench::MergedLatency& latency, std::chrono::nanoseconds pace) {
    static nlohmann::json large;  // made once, for every row and run
    if (!daemonLoggers()) {
        state.SkipWithError("the loggers could not be made");
        return;
    }
    WorkingSet& set = workingSet();
    if (state.thread_index() == 0) {
        if (large.is_null()) large = largeWorkingSetDocument();
        state.counters["document_MB"] = static_cast<double>(large.dump().size()) / 1e6;
        set.services.documentSource = [] { return GlobalConfigs::getInstance()->getJsonConfigRef(); };
        publisher(set).start(large);
    }
    std::mt19937 random(static_cast<std::uint32_t>(state.thread_index()) * 7919u + 5);
    latency.run(state, 4'000'000, [&] {
        const int file = static_cast<int>(random() % kLabelledFiles);
        const int program = static_cast<int>(random() % kPrograms);
        benchmark::DoNotOptimize(set.open(file, program));
        return true;
    }, pace);
    if (state.thread_index() == 0) {
        state.counters["swaps"] = publisher(set).stop();
        set.services.documentSource = nullptr;
        coreUtility::waitForQueuedReleases();
    }
}
void BM_PolicySwapEverySecond(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    runPolicySwaps(state, latency, {});
}
// Four threads at 10,000 opens a second each, leaving processors to the publisher.
void BM_PolicySwapEverySecondPaced(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    runPolicySwaps(state, latency, std::chrono::microseconds(100));
}
BENCHMARK(BM_PolicySwapEverySecond)->Threads(8)->UseRealTime()->MinTime(8);
BENCHMARK(BM_PolicySwapEverySecondPaced)->Threads(4)->UseRealTime()->MinTime(8);

}  // namespace

int main(int argc, char** argv) {
    // As the daemon's start does, before any thread.
    platform::tuneHeapForLargeReleases();
    return zeph::bench::runBenchmarks(argc, argv);
}
