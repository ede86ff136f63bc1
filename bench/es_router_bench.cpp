// The event router's decision for file opens the caches already know, as the Endpoint Security
// delivery queue waits for it: auth_event_handler on the real access cache, pre-filter, label
// store (a SQLite file) and policy engine, at 1 and 8 threads sharing them. Cases: an unlabelled
// user file (answered from the cache), a labelled file whose engine decision is cached (two
// label-store reads and a cached decision), and DLP off. Loggers are absent, so no line is
// formatted. p50/p99 are per-thread percentiles of single calls, averaged over the threads.

#include <benchmark/benchmark.h>

#include <chrono>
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
    bool enforceSelfProtection(const es_message_t*, const std::string&, ProtectedOp) override { return false; }
    bool protectionEnabled() override { return true; }
    bool isAuthorizedProcess(int) override { return false; }
    bool lookupIdentity(int, CallerIdentity&) override { return false; }
    void identityOnExec(pid_t, const es_process_t&) override {}
    void identityOnExit(pid_t) override {}
    void watchdogOnExit(pid_t, const std::string&, uid_t) override {}
    // device events: not measured here
    bool usbDiskFacts(const std::string&, DRIVE_LETTER_DEVICE_INFO&) override { return false; }
    PortableFactsRead portableDeviceFacts(DRIVE_LETTER_DEVICE_INFO1&) override { return PortableFactsRead::NoMainPort; }
    ACTION_WITH_OTHER_INFO usbStorageDecision(qorv::dc::ZephDeviceBase&, const nlohmann::json&) override { return {}; }
    ACTION_WITH_OTHER_INFO portableDeviceDecision(qorv::dc::ZephDeviceBase&, const nlohmann::json&) override { return {}; }
    void startReadOnlyRemount(std::string) override {}
    void report(ReportingInfo) override {}
    bool runInBackground(std::function<void()>) override { return true; }  // the block's notice: not measured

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

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
