#include "edr/EventLogManager.h"

#include <exception>

#include "coreUtility/ExceptionText.h"
#include "log.h"

namespace qorv::eventlog {

namespace {

constexpr int kDefaultFlushSeconds = 30;
constexpr const char* kTag = "EDR";

}  // namespace

EventLogManager& EventLogManager::getInstance() {
    static EventLogManager manager;
    return manager;
}

EventLogManager::EventLogManager(EventLogging& spool, GrpcClient& client, platform::Clock& clock)
    : spool_(spool), client_(client), clock_(clock) {}

EventLogManager::~EventLogManager() { stop(); }

EventLogConfig EventLogManager::settings() const {
    std::lock_guard lock(senderMutex);
    return config;
}

bool EventLogManager::init(const EventLogConfig& settings, std::string& err) {
    err.clear();
    if (running) {
        err = "cannot re-init while the sender thread is running; call stop() first";
        return false;
    }
    if (settings.grpcTarget.empty()) {
        err = "grpcTarget is empty";
        return false;
    }
    EventLogConfig copy = settings;
    if (copy.flushIntervalSeconds <= 0) copy.flushIntervalSeconds = kDefaultFlushSeconds;
    {
        std::lock_guard lock(senderMutex);
        config = copy;
    }

    // The steps of the start go to the log at debug level: the daemon's standard streams carry
    // nothing of its own.
    LOG_DEBUG(LOGGER, "[ELM] EventLogging::init(dbPath={})", copy.dbPath);
    if (!spool_.init(copy.dbPath, err)) {
        LOG_DEBUG(LOGGER, "[ELM] EventLogging::init failed: {}", err);
        return false;
    }
    spool_.setBound({copy.maxSpoolRows, copy.maxSpoolBytes});
    spool_.setIdentity(copy.identity);
    LOG_DEBUG(LOGGER, "[ELM] spool open, identity set; GrpcClient::init(target={}, tls={})", copy.grpcTarget,
              copy.tls.enable);
    if (!client_.init(copy.grpcTarget, copy.tls, err)) {
        LOG_DEBUG(LOGGER, "[ELM] GrpcClient::init failed: {}", err);
        return false;
    }
    LOG_DEBUG(LOGGER, "[ELM] GrpcClient::init OK");
    std::lock_guard lock(senderMutex);
    initialized = true;
    return true;
}

bool EventLogManager::start(std::string& err) {
    err.clear();
    std::lock_guard lock(senderMutex);
    if (!initialized) {
        err = "init() must be called before start()";
        return false;
    }
    if (running.exchange(true)) return true;
    if (senderThread.joinable()) senderThread.join();  // a sender that stop() already ended
    stopRequested_ = false;
    senderWake = std::stop_source();
    senderThread = std::thread([this, wake = senderWake.get_token()] { runLoop(wake); });
    return true;
}

void EventLogManager::requestStop() {
    stopRequested_ = true;
    std::lock_guard lock(senderMutex);
    senderWake.request_stop();
}

void EventLogManager::stop() {
    stopRequested_ = true;
    std::thread sender;
    {
        std::lock_guard lock(senderMutex);
        if (!running.exchange(false)) return;
        senderWake.request_stop();
        sender = std::move(senderThread);
    }
    if (sender.joinable()) sender.join();
}

bool EventLogManager::drain(std::string& err, bool& backlogLeft, bool lastOne) {
    std::lock_guard lock(drainMutex);
    try {
        // The last drain on stop goes on until the spool is empty or its calls are cancelled.
        if (lastOne) return spool_.drainAndForward(err, backlogLeft);
        return spool_.drainAndForward(err, backlogLeft, [this] { return stopRequested_.load(); });
    } catch (const std::exception& e) {
        err = ZEPH_EXCEPTION_TEXT(e.what());
    } catch (...) {
        err = ZEPH_EXCEPTION_TEXT("unknown exception");
    }
    backlogLeft = false;
    LOG_ERROR(LOGGER, "[Tag: {}] event spool drain failed: {}", kTag, err);
    return false;
}

void EventLogManager::runLoop(std::stop_token wake) {
    const auto interval = std::chrono::seconds(settings().flushIntervalSeconds);
    std::string err;
    bool backlogLeft = false;
    while (running && !stopRequested_) {
        // A failed periodic drain leaves its rows for the next one.
        drain(err, backlogLeft);
        // A backlog goes out at the backend's pace, one bounded drain after another.
        if (backlogLeft) continue;
        clock_.waitUntil(clock_.steadyNow() + interval, wake);
    }
    drain(err, backlogLeft, true);  // what the spool holds when stopped
}

bool EventLogManager::flushNow(std::string& err) {
    bool ignored = false;
    return drain(err, ignored);
}

bool EventLogManager::logEvents(std::vector<Edr::Event>&& events) { return spool_.eventLogs(std::move(events)); }

bool EventLogManager::logEvents(std::vector<Edr::Event>&& events, SpoolInsert& report) {
    return spool_.eventLogs(std::move(events), report);
}

bool EventLogManager::logEvent(Edr::Event&& event) { return spool_.eventLog(std::move(event)); }

}  // namespace qorv::eventlog
