#include "edr/EDR.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <thread>

#include "Zeph/ProcessTables.h"
#include "certManager/CertManager.h"
#include "coreUtility/JsonFile.h"
#include "edr/EventLogManager.h"
#include "edr/EventLogging.h"
#include "edr/GrpcClient.h"
#include "globalConfigs.h"
#include "log.h"
#include "networkInfo/NetworkConnectionCollector.h"
#include "networkInterfaces/NetworkInterfaceCollector.h"
#include "packagesInfo/PackageCollector.h"
#include "paths/ZephPaths.h"
#include "platform/clock/Clock.h"
#include "platform/memory/ReturnFreeMemory.h"
#include "processInfo/ProcessCollector.h"
#include "sysLogInfo/SysLogCollector.h"
#include "responseExecute/BlockListManager.h"
#include "responseExecute/EventResponseHandler.h"
#include "systemInfo/SystemInfo.h"
#include "telemetry/TelemetryInfo.h"
#include "varn/ErrorReporting.h"

#ifndef ZEPH_EDR_DEFAULT_TARGET
#define ZEPH_EDR_DEFAULT_TARGET "edr-ingest.varn.example:443"
#endif

std::mutex g_edrLoopMtx;
std::condition_variable g_edrLoopCv;
bool g_edrLoopStop = false;

namespace {

constexpr const char* kTag = "EDR";

// feature.json is small; anything larger or deeper is not ours to read.
constexpr boundedJson::Limits kFeatureLimits{.maxBytes = 1u << 20, .maxDepth = 32};

}  // namespace

std::vector<EdrCollectorEntry> edrCollectors() {
    return {
        {"ProcessCollector", [] { return std::make_unique<ProcessCollector>(); }},
        {"NetworkConnectionCollector", [] { return std::make_unique<NetworkConnectionCollector>(); }},
        {"NetworkInterfaceCollector", [] { return std::make_unique<NetworkInterfaceCollector>(); }},
        {"PackageCollector", [] { return std::make_unique<PackageCollector>(); }},
        {"SysLogCollector", [] { return std::make_unique<SysLogCollector>(); }},
    };
}

std::string edrTargetOfUrl(const std::string& url) {
    std::string rest = url;
    bool plain = false;
    if (rest.starts_with("https://")) {
        rest.erase(0, 8);
    } else if (rest.starts_with("http://")) {
        rest.erase(0, 7);
        plain = true;
    }
    rest = rest.substr(0, rest.find('/'));
    if (rest.empty()) return {};
    if (rest.find(':') == std::string::npos) rest += plain ? ":80" : ":443";
    return rest;
}

std::string readEdrGrpcTargetFromFeatureJson(const std::string& featureJsonPath) {
    nlohmann::json document;
    coreUtility::JsonFileFailure failure;
    if (!coreUtility::parseJsonFile(featureJsonPath, document, failure, kFeatureLimits)) return {};
    if (!document.is_object()) return {};
    const auto edr = document.find("edr");
    if (edr == document.end() || !edr->is_object()) return {};
    const auto url = edr->find("edr_ingestion_url");
    if (url == edr->end() || !url->is_string()) return {};
    return edrTargetOfUrl(url->get<std::string>());
}

std::string readEdrGrpcTargetFromFeatureJson() {
    return readEdrGrpcTargetFromFeatureJson(zeph::paths::resolve(zeph::paths::kFeatureJson));
}

EDR& EDR::getInstance() {
    // Never destroyed: the collector thread may still run while the process exits.
    static EDR* const engine = new EDR(Parts{
        qorv::eventlog::EventLogManager::getInstance(),
        GrpcClient::getInstance(),
        EventResponseHandler::getInstance(),
        EventLogging::getInstance(),
        BlockListManager::Instance(),
        SystemInfo::getInstance(),
        // The pair goes to the channel only when it fits together (an interrupted save repaired first).
        [] { return CertManager::getInstance().hasUsableClientPair(); },
        [] { return CertManager::getInstance().getClientCertPath(); },
        [] { return CertManager::getInstance().getClientKeyPath(); },
        [] { return GlobalConfigs::getInstance()->getUserName(); },
        [] { return TelemetryInfo().getTelemetryJson(); },
        edrCollectors(),
        ZEPH_EDR_DEFAULT_TARGET,
    });
    return *engine;
}

EDR::EDR(Parts parts) : parts_(std::move(parts)) {}

bool EDR::init(std::string& err) {
    LOG_INFO(LOGGER, "[Tag: {}] Initializing EDR module", kTag);
    if (!parts_.identity.initSystemInfo(err)) {
        LOG_ERROR(LOGGER, "[Tag: {}] EDR init failed: {}", kTag, err);
        return false;
    }
    LOG_INFO(LOGGER, "[Tag: {}] EDR initialized (agentUid={}, hostname={}, orgId={})", kTag,
             parts_.identity.getAgentUid(), parts_.identity.getHostname(), parts_.identity.getOrgId());
    return true;
}

bool EDR::start(std::string& err) {
    std::lock_guard lock(lifecycle_);
    return startLocked(err);
}

bool EDR::startLocked(std::string& err) {
    if (started_.load()) {
        LOG_WARN(LOGGER, "[Tag: {}] EDR::start: already started; ignoring", kTag);
        return true;
    }
    stopping_ = false;
    const std::string spoolDir = zeph::paths::resolve(zeph::paths::kZephDataDir);
    std::error_code made;
    std::filesystem::create_directories(spoolDir, made);
    if (made) {
        // No other folder would be ours: the start fails rather than spool somewhere unknown.
        err = "could not create EDR spool dir [" + spoolDir + "]: " + made.message();
        LOG_ERROR(LOGGER, "[Tag: {}] Could not create EDR spool dir [{}]: {}", kTag, spoolDir, made.message());
        return false;
    }

    qorv::eventlog::EventLogConfig config;
    config.dbPath = zeph::paths::resolve(zeph::paths::kEdrSpoolDb);
    const std::string fromFeatures = readEdrGrpcTargetFromFeatureJson();
    if (fromFeatures.empty()) {
        LOG_WARN(LOGGER, "[Tag: {}] feature.json missing edr.edr_ingestion_url - falling back to hardcoded target [{}]",
                 kTag, parts_.builtInTarget);
        config.grpcTarget = parts_.builtInTarget;
    } else {
        LOG_INFO(LOGGER, "[Tag: {}] Using EDR gRPC target from feature.json: [{}]", kTag, fromFeatures);
        config.grpcTarget = fromFeatures;
    }
    config.tls.enable = true;
    config.tls.caPath = zeph::paths::resolve(zeph::paths::kSystemCaBundle);
    if (parts_.hasValidClientCert()) {
        config.tls.clientCertPath = parts_.clientCertPath();
        config.tls.clientKeyPath = parts_.clientKeyPath();
    } else {
        LOG_WARN(LOGGER,
                 "[Tag: {}] No valid mTLS client certificate yet \xE2\x80\x94 starting with server-only TLS (channel "
                 "upgrades to mTLS automatically after enrollment)",
                 kTag);
    }
    config.flushIntervalSeconds = EDR_SCAN_INTERVAL_SECONDS;
    config.identity.agent_uid = parts_.identity.getAgentUid();
    config.identity.hostname = parts_.identity.getHostname();
    config.identity.org_id = parts_.identity.getOrgId();
    config.identity.user_id = parts_.identity.getUserId();
    config.identity.endpoint = parts_.identity.getEndpoint();
    config.identity.user_name = parts_.signedInUserName();
    config.identity.platform = "macos";
    config.identity.telemetry_info = parts_.telemetry();

    const char* tlsWord = !config.tls.enable ? "off" : config.tls.clientCertPath.empty() ? "on" : "mtls";
    LOG_INFO(LOGGER, "[Tag: {}] Starting EventLogManager (db={}, target={}, tls={}, sendInterval={}s)", kTag,
             config.dbPath, config.grpcTarget, tlsWord, EDR_SCAN_INTERVAL_SECONDS);
    LOG_DEBUG(LOGGER, "[Tag: {}] cfg.grpcTarget: {}, cfg.identity.agent_uid: {}", kTag, config.grpcTarget,
              config.identity.agent_uid);

    if (!parts_.manager.init(config, err)) {
        LOG_ERROR(LOGGER, "[Tag: {}] Failed to initialize event log manager: {}", kTag, err);
        varn::sentryError("[edr][backend] FAILED: EventLogManager init (spool/gRPC channel): " + err);
        return false;
    }
    LOG_DEBUG(LOGGER, "[Tag: {}] mgr.init() OK", kTag);
    if (!parts_.manager.start(err)) {
        LOG_ERROR(LOGGER, "[Tag: {}] Failed to start event log manager: {}", kTag, err);
        varn::sentryError("[edr][backend] FAILED: EventLogManager start (background sender): " + err);
        parts_.manager.stop();
        parts_.client.disconnect();
        return false;
    }
    LOG_DEBUG(LOGGER, "[Tag: {}] mgr.start() OK", kTag);
    LOG_INFO(LOGGER, "[Tag: {}] EventLogManager started; background sender will ship spooled events every {}s", kTag,
             EDR_SCAN_INTERVAL_SECONDS);

    std::string err2;
    if (parts_.responses.init(err2) && parts_.responses.start(err2)) {
        LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler started (bidi response Channel up)", kTag);
        varn::sentryInfo(
            "[edr][backend] started: EventLogManager + bidi response channel up over mTLS gRPC \xE2\x80\x94 telemetry "
            "shipping");
    } else {
        LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler failed to start: {}", kTag, err2);
        varn::sentryError("[edr][backend] response channel FAILED (server->agent remediation down; telemetry still ships): " +
                          err2);
    }
    started_.store(true);
    return true;
}

bool EDR::stop(std::string& err) {
    std::lock_guard lock(lifecycle_);
    const bool stopped = stopLocked(err);
    endStopBound();
    return stopped;
}

void EDR::requestStop() {
    stopping_ = true;
    parts_.manager.requestStop();
    parts_.client.closeChannel();
    std::lock_guard lock(boundMutex_);
    if (stopBound_.joinable()) return;  // already counting
    stopBound_ = std::jthread([this](std::stop_token ended) {
        if (!platform::systemClock().sleepFor(kEdrStopBound, ended)) return;
        LOG_WARN(LOGGER, "[Tag: {}] EDR stop: not done within {} s; calls to the event backend cancelled", kTag,
                 kEdrStopBound.count());
        parts_.client.abortCalls();
    });
}

void EDR::endStopBound() {
    std::jthread bound;
    {
        std::lock_guard lock(boundMutex_);
        bound = std::move(stopBound_);
    }
    // jthread's end: asks it to stop and joins, so it never cancels the calls of a later start.
}

bool EDR::stopLocked(std::string& err) {
    err.clear();
    requestStop();
    if (!started_.exchange(false)) {
        LOG_WARN(LOGGER, "[Tag: {}] EDR::stop: not started; nothing to tear down", kTag);
        return true;
    }
    LOG_INFO(LOGGER, "[Tag: {}] Stopping EDR module", kTag);
    std::string err2;
    if (!parts_.responses.stop(err2)) LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler stop failed: {}", kTag, err2);
    parts_.manager.stop();
    parts_.client.disconnect();
    LOG_INFO(LOGGER, "[Tag: {}] EDR module stopped (response plane + sender + gRPC channel released)", kTag);
    return true;
}

bool EDR::reloadTls(std::string& err) {
    err.clear();
    std::lock_guard lock(lifecycle_);
    if (!started_.load()) {
        LOG_INFO(LOGGER, "[Tag: {}] reloadTls: EDR not started \xE2\x80\x94 new client cert will be used on next start",
                 kTag);
        return true;
    }
    LOG_INFO(LOGGER, "[Tag: {}] reloadTls: restarting transport to pick up the new mTLS client certificate", kTag);
    const bool stopped = stopLocked(err);
    endStopBound();
    if (!stopped) return false;
    return startLocked(err);
}

bool EDR::logEvents(std::vector<Edr::Event>&& events) {
    const std::size_t count = events.size();
    const bool stored = parts_.manager.logEvents(std::move(events));
    LOG_INFO(LOGGER, "[Tag: {}] Queued {} events to the spool", kTag, count);
    return stored;
}

bool EDR::logEvent(Edr::Event&& event) {
    const bool stored = parts_.manager.logEvent(std::move(event));
    LOG_INFO(LOGGER, "[Tag: {}] Queued 1 event to the spool", kTag);
    return stored;
}

bool EDR::runScanCycle(std::string& err) {
    std::vector<Edr::Event> events;
    events.reserve(2048);
    std::string collectorError;
    LOG_INFO(LOGGER, "[Tag: {}] EDR scan cycle: starting collection across all collectors", kTag);
    std::vector<std::unique_ptr<EdrCollector>> succeeded;
    for (const EdrCollectorEntry& entry : parts_.collectors) {
        if (stopping_.load()) {
            LOG_INFO(LOGGER, "[Tag: {}] EDR scan cycle: stopped before {}; nothing stored this cycle", kTag, entry.name);
            return true;
        }
        std::unique_ptr<EdrCollector> collector = entry.make();
        const std::size_t before = events.size();
        if (collector->collect(events, collectorError)) {
            LOG_INFO(LOGGER, "[Tag: {}] {} produced {} events", kTag, entry.name, events.size() - before);
            succeeded.push_back(std::move(collector));
        } else {
            LOG_ERROR(LOGGER, "[Tag: {}] {} failed: {}", kTag, entry.name, collectorError);
            collectorError.clear();
        }
    }
    const auto commitStates = [&] {
        for (const auto& collector : succeeded) collector->commitState();
    };
    if (events.empty()) {
        commitStates();
        LOG_INFO(LOGGER, "[Tag: {}] EDR scan cycle: no events collected this cycle", kTag);
        return true;
    }
    const std::size_t count = events.size();
    LOG_INFO(LOGGER, "[Tag: {}] EDR scan cycle: shipping {} events", kTag, count);
    SpoolInsert report;
    parts_.manager.logEvents(std::move(events), report);
    if (report.droppedOwn > 0 || report.droppedOlder > 0) {
        LOG_WARN(LOGGER, "[Tag: {}] EDR scan cycle: the spool's bound dropped {} of this cycle's events and {} older "
                 "ones", kTag, report.droppedOwn, report.droppedOlder);
    }
    if (report.failed > 0) {
        err = "failed to queue " + std::to_string(report.failed) + " of " + std::to_string(count) +
              " events to the spool";
        LOG_ERROR(LOGGER, "[Tag: {}] EDR scan cycle: {}", kTag, err);
        // Not committed: the collectors report the same again, so nothing is lost.
        if (report.stored == 0) return false;
    } else {
        commitStates();
    }
    LOG_INFO(LOGGER, "[Tag: {}] EDR scan cycle: {} events queued to the spool for delivery", kTag, report.stored);
    std::string err3;
    if (parts_.manager.flushNow(err3)) {
        LOG_INFO(LOGGER, "[Tag: {}] EDR scan cycle: events sent and acknowledged by the collector (received successfully)",
                 kTag);
    } else {
        LOG_WARN(LOGGER, "[Tag: {}] EDR scan cycle: send not confirmed, events retained in spool for retry: {}", kTag, err3);
        varn::sentryError(
            "[edr][backend] scan cycle: events NOT confirmed by ingestion server (retained in spool for retry) \xE2\x80\x94 "
            "dashboard will lag/miss events: " +
            err3);
    }
    return true;
}

void EDR::restoreBlockLists() {
    std::vector<Edr::EventResponse> directives;
    std::string err;
    if (!parts_.spool.getEventResponse(directives, err)) return;
    std::string msg;
    const bool status = parts_.lists.updateBlockList(directives, msg);
    LOG_INFO(LOGGER, "EventResponseHandler: update block list from response database status:[{}], msg:[{}]", status, msg);
}

bool startEdrWith(EDR& engine, const EdrReadiness& readiness, const std::function<void()>& startCollector) {
    for (int check = 0; check < kEdrReadinessChecks; ++check) {
        if (readiness.loginSuccess() && readiness.hasValidClientCert()) break;
        if (readiness.shutdownRequested()) return false;
        readiness.sleepOneCheck();
    }
    if (readiness.hasValidClientCert()) {
        LOG_INFO(LOGGER, "[Tag: {}] Login + cert enrollment confirmed \xE2\x80\x94 starting EDR with mTLS", kTag);
    } else {
        LOG_WARN(LOGGER,
                 "[Tag: {}] Starting EDR without client cert after {}s wait \xE2\x80\x94 gRPC channel will retry until "
                 "CertManager enrolls one",
                 kTag, kEdrReadinessChecks);
    }
    std::string err;
    if (!engine.init(err)) {
        LOG_ERROR(LOGGER, "[Tag: {}] EDR init failed: {}", kTag, err);
        return false;
    }
    // A start that failed (a full disk, a spool that cannot be made) is tried again, each wait
    // twice the last, until it succeeds or EDR is switched off.
    for (int wait = kEdrStartRetryFirstSeconds; !engine.start(err); wait = std::min(wait * 2, kEdrStartRetryLongestSeconds)) {
        LOG_ERROR(LOGGER, "[Tag: {}] EDR start failed: {}; trying again in {} s", kTag, err, wait);
        for (int second = 0; second < wait; ++second) {
            if (readiness.shutdownRequested()) return false;
            readiness.sleepOneCheck();
        }
        if (readiness.shutdownRequested()) return false;
    }
    startCollector();
    LOG_INFO(LOGGER, "EDR module started ({}s scan interval)", EDR_SCAN_INTERVAL_SECONDS);
    engine.restoreBlockLists();
    return true;
}

void edrCollectorLoopOn(EDR& engine) {
    for (;;) {
        try {
            std::string err;
            engine.runScanCycle(err);
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "[Tag: {}] EDR scan cycle ended by an exception: {}", kTag, e.what());
        } catch (...) {
            LOG_ERROR(LOGGER, "[Tag: {}] EDR scan cycle ended by an unknown exception", kTag);
        }
        // What the cycle built (event list, kernel tables, batches) is freed by now: its pages go
        // back rather than staying resident through the wait.
        platform::returnFreeMemory();
        std::unique_lock lock(g_edrLoopMtx);
        if (g_edrLoopCv.wait_for(lock, std::chrono::seconds(EDR_SCAN_INTERVAL_SECONDS), [] { return g_edrLoopStop; })) {
            return;
        }
    }
}

// --- the daemon's entry points ------------------------------------------------------------

namespace {

// The start attempt's thread and its own stop request (set by stopEdr, cleared by each start).
std::mutex g_edrStarterMtx;
std::thread* g_edrStarterThread = nullptr;  // never destroyed: the process may exit during a wait
bool g_edrStartCancel = false;              // under g_edrLoopMtx

void startCollectorThread() {
    if (g_edrCollectorThread.joinable()) {
        stopEdrCollector();
        g_edrCollectorThread.join();
    }
    {
        std::lock_guard lock(g_edrLoopMtx);
        g_edrLoopStop = false;
    }
    g_edrCollectorThread = std::thread(edrCollectorLoop);
}

EdrReadiness daemonReadiness() {
    return EdrReadiness{
        [] { return GlobalConfigs::getInstance()->isLoginSuccess(); },
        [] { return CertManager::getInstance().hasValidClientCert(); },
        [] {
            std::lock_guard lock(g_edrLoopMtx);
            return g_dlpWatcherStop.load() || g_edrLoopStop || g_edrStartCancel;
        },
        [] {
            std::unique_lock lock(g_edrLoopMtx);
            g_edrLoopCv.wait_for(lock, std::chrono::seconds(1), [] { return g_edrLoopStop || g_edrStartCancel; });
        },
    };
}

}  // namespace

bool startEdr(bool /*atStartup*/) {
    try {
        return startEdrWith(EDR::getInstance(), daemonReadiness(), startCollectorThread);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "[Tag: {}] EDR start failed: {}", kTag, e.what());
        return false;
    }
}

bool startEdrInBackground(bool atStartup) {
    std::lock_guard starter(g_edrStarterMtx);
    if (g_edrStarterThread && g_edrStarterThread->joinable()) g_edrStarterThread->join();
    {
        std::lock_guard lock(g_edrLoopMtx);
        g_edrStartCancel = false;
        g_edrLoopStop = false;
    }
    if (!g_edrStarterThread) g_edrStarterThread = new std::thread();
    *g_edrStarterThread = std::thread([atStartup] { startEdr(atStartup); });
    return true;
}

void stopEdr() {
    {
        std::lock_guard lock(g_edrLoopMtx);
        g_edrStartCancel = true;
    }
    g_edrLoopCv.notify_all();
    {
        std::lock_guard starter(g_edrStarterMtx);
        if (g_edrStarterThread && g_edrStarterThread->joinable()) g_edrStarterThread->join();
    }
    // After the start attempt ended: a collector thread it started is stopped too. Its cycle and
    // drain are told first, so the join waits for a batch at most, not for a whole drain.
    stopEdrCollector();
    EDR::getInstance().requestStop();
    if (g_edrCollectorThread.joinable()) g_edrCollectorThread.join();
    std::string err;
    if (!EDR::getInstance().stop(err)) {
        LOG_ERROR(LOGGER, "[Tag: {}] EDR stop returned error: {}", kTag, err);
    } else {
        LOG_INFO(LOGGER, "EDR module stopped");
    }
}

void stopEdrCollector() {
    {
        std::lock_guard lock(g_edrLoopMtx);
        g_edrLoopStop = true;
    }
    g_edrLoopCv.notify_all();
}

void edrCollectorLoop() { edrCollectorLoopOn(EDR::getInstance()); }
