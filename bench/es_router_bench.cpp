// The event router's decision for file opens the caches already know, as the Endpoint Security
// delivery queue waits for it: auth_event_handler on the real access cache, pre-filter, label
// store (a SQLite file) and policy engine, at 1 and 8 threads sharing them. Cases: an unlabelled
// user file (answered from the cache), a labelled file whose engine decision is cached (two
// label-store reads and a cached decision), and DLP off. Loggers are absent, so no line is
// formatted. p50/p99 are per-thread percentiles of single calls, averaged over the threads.
//
// File-change mix: renames, unlinks and attribute changes of protected and unprotected paths
// answered by the real self-protection state, and NOTIFY_CLOSE bursts of modified unknown user
// files paced at 10,000 per second, whose scans go through a real concurrent queue; the peak
// number of scans waiting for a worker is reported as peak_backlog.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "BenchMain.h"
#include "EndpointSecurity/EventRouter.h"
#include "LatencySamples.h"
#include "Zeph/PathExclusions.h"
#include "dlp/AppFileAccessCacheManager.h"
#include "dlp/DlpPolicyEngine.h"
#include "dlp/FileLabelDB.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/es/EsMessageBuilder.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/SelfProtectionEnforcement.h"

namespace {

constexpr const char* kLabelled = "/Users/alice/Documents/card.docx";
constexpr const char* kUnlabelled = "/Users/alice/Documents/notes.txt";
constexpr const char* kEditor = "com.example.editor";

nlohmann::json blockingDocument() {
    const nlohmann::json signature = nlohmann::json::array({{{"content_classifications", {2}}}});
    return {{"CLASSIFICATIONS",
             {{"APP_CLASSIFICATIONS", {{"ac1", {{"app_name", {kEditor}}}}}},
              {"FILE_CLASSIFICATIONS", {{"c1", {{"signatures", {{"s1", signature}}}}}}}}},
            {"CLASSIFICATION_GROUPS", {{"APP_CLASSIFICATION_GROUPS", {{"g1", {{"app_classification_ids", {"ac1"}}}}}}}},
            {"DLP_CONTROL_POLICY",
             {{"APP_FILE_ACCESS_POLICIES",
               {{{"action", "block"}, {"app_classification_groups", {"g1"}}, {"file_classifications", {"c1"}}}}}}}};
}

// The router's neighbours: real DLP parts; everything else answers at once.
class BenchServices final : public RouterServices {
public:
    explicit BenchServices(const std::string& folder)
        : document_(std::make_shared<const nlohmann::json>(blockingDocument())),
          cache_(AccessCacheServices{
              [](const std::string&) { return false; },
              [](const std::string&, std::string&) { return true; },
              [this](const std::string& path, qorv::ZephFileInfo&, FileRecord& record, DataLabel& label) {
                  record = store_.getFileRecord(path);
                  label = record.label;
                  return !record.file_path.empty();
              },
              [](const std::string&, ScanType) {},
              [] { return std::uint64_t{0}; }}) {
        if (!store_.setDBPath(folder + "/labels.db") || !store_.open()) throw std::runtime_error("label store");
        for (const auto& [path, label] : {std::pair{kLabelled, DataLabel::FINANCIAL}, {kUnlabelled, DataLabel::NONE}}) {
            FileRecord record;
            record.file_path = path;
            record.hashes.sha256 = std::string(path) + "-digest";
            record.label = label;
            store_.addOrUpdateFile(record);
        }
        engine_.reload(*document_);
        g_prescanEnabled.store(false);
    }

    bool dlpActive = true;

    std::shared_ptr<const nlohmann::json> policyDocument() override { return document_; }
    bool endpointDlpActive() override { return dlpActive; }
    bool getFileInfo(const std::string& path, FileMeta& meta, std::string& text) override {
        return cache_.getFileInfo(path, meta, text);
    }
    bool updateFileInfo(const std::string& path, FileMeta& meta, std::string& text) override {
        return cache_.updateFileInfo(path, meta, text);
    }
    bool shouldProcessFile(const std::string& path, std::int64_t size) override { return ::shouldProcessFile(path, size); }
    bool labelStoreHasFile(const std::string& path) override { return store_.fileExists(path); }
    FileRecord labelStoreRecord(const std::string& path) override { return store_.getFileRecord(path); }
    ACTION_TO_APPLY evaluateDlp(const nlohmann::json& document, const qorv::_FILEINFO& app, const qorv::ZephFileInfo& file,
                                DataLabel label, std::string& message) override {
        return engine_.evaluateFanotifyEvent(document, app, file, label, message);
    }
    void scanFile(const std::string&, ScanType) override {}
    ACTION_WITH_OTHER_INFO bluetoothDecision(const nlohmann::json&) override { return {}; }
    ACTION_WITH_OTHER_INFO airdropDecision(const nlohmann::json&) override { return {}; }
    ACTION_TO_APPLY appControlAction(qorv::_FILEINFO, ACTION_TO_APPLY& action, bool&, std::string&) override {
        return action;
    }
    void appControlReport(const qorv::_FILEINFO&, const std::string&, const std::string&) override {}
    bool shouldNotifyForBlock(int) override { return false; }
    std::string noticeText(notification::NotificationType, const notification::NotificationContext*) override { return {}; }
    void notify(std::string) override {}
    void reportAndSend(ReportingInfo) override {}
    void queueDlpIncident(ReportingInfo) override {}
    void notifyToSentry(std::string) override {}
    void raiseTamperIncident(const std::string&, const std::string&, bool) override {}
    std::string timestamp() override { return {}; }
    std::string appVersion() override { return {}; }
    std::string os() override { return {}; }
    std::string userName() override { return {}; }
    std::string userId() override { return {}; }
    std::string hardwareId() override { return {}; }
    bool enforceSelfProtection(const es_message_t* message, const std::string& path, ProtectedOp op) override {
        return enforcer != nullptr && enforcer->enforce(message, path, op);
    }
    bool protectionEnabled() override { return true; }
    bool isAuthorizedProcess(int) override { return false; }
    bool lookupIdentity(int, CallerIdentity&) override { return false; }
    void identityOnExec(pid_t, const es_process_t&) override {}
    void identityOnExit(pid_t) override {}
    void watchdogOnExit(pid_t, const std::string&, uid_t) override {}
    bool runInBackground(std::function<void()> task) override {
        if (queue == nullptr) return true;  // the block's notice: not measured
        const std::int64_t waiting = ++backlog;
        std::int64_t peak = peakBacklog.load();
        while (waiting > peak && !peakBacklog.compare_exchange_weak(peak, waiting)) {}
        return queue->async([this, task = std::move(task)] {
            --backlog;
            task();
        });
    }
    bool isAllowedExtendedAttribute(const std::string& name) override {
        return ProtectionStateManager::isAllowedExtendedAttribute(name);
    }
    bool runInBackgroundAfter(std::chrono::nanoseconds delay, std::function<void()> task) override {
        return queue == nullptr || queue->after(delay, std::move(task));
    }

    // device events: not measured here
    bool usbDiskFacts(const std::string&, DRIVE_LETTER_DEVICE_INFO&) override { return false; }
    PortableFactsRead portableDeviceFacts(DRIVE_LETTER_DEVICE_INFO1&) override { return PortableFactsRead::NoMainPort; }
    ACTION_WITH_OTHER_INFO usbStorageDecision(qorv::dc::ZephDeviceBase&, const nlohmann::json&) override { return {}; }
    ACTION_WITH_OTHER_INFO portableDeviceDecision(qorv::dc::ZephDeviceBase&, const nlohmann::json&) override { return {}; }
    void startReadOnlyRemount(std::string) override {}
    void report(ReportingInfo) override {}

    // File-change mix.
    const SelfProtectionEnforcer* enforcer = nullptr;
    platform::ConcurrentQueue* queue = nullptr;
    std::atomic<std::int64_t> backlog{0};
    std::atomic<std::int64_t> peakBacklog{0};

private:
    std::shared_ptr<const nlohmann::json> document_;
    FileLabelDB store_;
    qorv::dlp_engine::DlpPolicyEngine engine_;
    AppFileAccessCacheManager cache_;
};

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
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) { return samples[static_cast<std::size_t>(fraction * (samples.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["peak_backlog"] = static_cast<double>(shared.peakBacklog.load());
    state.counters["refused"] = static_cast<double>(queue.overflowCount());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBurst);
    shared.queue = nullptr;
}

BENCHMARK(BM_FileChangesProtected)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_FileChangesUnprotected)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CloseBurst10kPerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
