#pragma once
// The EDR engine: switches endpoint telemetry on and off inside the daemon.
//
// Starting waits (up to 120 checks, a second apart) for sign-in and a valid client certificate,
// identifies the host, starts the event log manager (spool and sender) and the response plane,
// then the collector thread, and restores the block lists from the stored directives. The
// collector thread runs one scan cycle at once and then every 600 s: the collectors append to one
// list, the list goes to the spool in one batch and the spool is drained at once.
//
// `start`, `stop` and `reloadTls` are serialised by one engine mutex (a reload holds it across
// its stop and its start). A stop never waits on the backend beyond kEdrStopBound: once that has
// passed, every call to the event backend is cancelled and the stop goes on; a drain in progress
// ends after its current batch. The flag handler starts the engine on a thread of its own, so the
// readiness wait never holds the daemon; a stop of the switch or of the daemon ends it at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "edr/EdrCollector.h"
#include "proto/EdrEvent.h"

class BlockListManager;
class EventLogging;
class EventResponseHandler;
class GrpcClient;
class SystemInfo;
namespace qorv::eventlog {
class EventLogManager;
}

inline constexpr int EDR_SCAN_INTERVAL_SECONDS = 600;
inline constexpr std::chrono::seconds kEdrStopBound{5};

// The collector thread's stop request and wake-up; g_edrLoopStop only under g_edrLoopMtx.
extern std::mutex g_edrLoopMtx;
extern std::condition_variable g_edrLoopCv;
extern bool g_edrLoopStop;

// The daemon's collector list, in the order the scan cycle runs it.
std::vector<EdrCollectorEntry> edrCollectors();

// The gRPC target named by "edr"."edr_ingestion_url" of the feature file: host and port, the
// scheme choosing only the default port (443, or 80 for "http://"; the channel is always TLS).
// Empty when the file, the key or the value is missing or unusable.
std::string readEdrGrpcTargetFromFeatureJson();
std::string readEdrGrpcTargetFromFeatureJson(const std::string& featureJsonPath);
// The rule above on one URL text.
std::string edrTargetOfUrl(const std::string& url);

class EDR {
public:
    struct Parts {
        qorv::eventlog::EventLogManager& manager;
        GrpcClient& client;
        EventResponseHandler& responses;
        EventLogging& spool;
        BlockListManager& lists;
        SystemInfo& identity;
        std::function<bool()> hasValidClientCert;
        std::function<std::string()> clientCertPath;
        std::function<std::string()> clientKeyPath;
        std::function<std::string()> signedInUserName;
        std::function<nlohmann::json()> telemetry;  // one snapshot per start
        std::vector<EdrCollectorEntry> collectors;
        std::string builtInTarget;  // when feature.json names none
    };

    static EDR& getInstance();
    explicit EDR(Parts parts);
    EDR(const EDR&) = delete;
    EDR& operator=(const EDR&) = delete;

    bool started() const { return started_.load(); }
    bool init(std::string& err);
    bool start(std::string& err);
    bool stop(std::string& err);
    // Tells drains, the scan cycle and the control stream to end and starts the stop's bound;
    // stop() then waits for them. Safe from any thread, before or without a stop.
    void requestStop();
    bool reloadTls(std::string& err);
    bool runScanCycle(std::string& err);
    bool logEvents(std::vector<Edr::Event>&& events);
    bool logEvent(Edr::Event&& event);
    // Applies every stored directive to the block lists.
    void restoreBlockLists();

private:
    bool startLocked(std::string& err);
    bool stopLocked(std::string& err);
    void endStopBound();

    Parts parts_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::mutex lifecycle_;  // start, stop and reload
    std::mutex boundMutex_;
    std::jthread stopBound_;  // cancels the backend's calls once the stop's time is up
};

// What the readiness wait asks; the daemon's reads the session, the certificate files and the
// stop flags, and sleeps on the collector loop's condition variable.
struct EdrReadiness {
    std::function<bool()> loginSuccess;
    std::function<bool()> hasValidClientCert;
    std::function<bool()> shutdownRequested;
    std::function<void()> sleepOneCheck;
};

inline constexpr int kEdrReadinessChecks = 120;
// A failed start is tried again after this many checks (a second each), doubling to the longest.
inline constexpr int kEdrStartRetryFirstSeconds = 5;
inline constexpr int kEdrStartRetryLongestSeconds = 300;

// startEdr's steps on any engine: the wait, init, start (tried again while it fails), the
// collector thread (through `startCollector`) and the block lists. False when the wait was
// stopped or init failed.
bool startEdrWith(EDR& engine, const EdrReadiness& readiness, const std::function<void()>& startCollector);

// The collector thread's body on any engine: a cycle, then the wait, until stopEdrCollector.
void edrCollectorLoopOn(EDR& engine);

// --- the daemon's entry points ------------------------------------------------------------
bool startEdr(bool atStartup);
void stopEdr();
void stopEdrCollector();
void edrCollectorLoop();
// The flag handler's start: startEdr on a thread of its own (the previous attempt, if still
// waiting, goes on); true once that thread runs.
bool startEdrInBackground(bool atStartup);
