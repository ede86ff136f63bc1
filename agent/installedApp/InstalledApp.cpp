/*
 * Runs one worker thread that uploads the machine's application list. updateAppList repeats
 * runCycle, which waits for sign-in, obtains the hardware id, collects the list, compares its
 * digest with lastSentDigest and hands a changed list to postOnce. The pauses go through
 * waitOrStop, so stop can cut them short by clearing `running` and signalling `wakeUp`. Clock,
 * store, id and scan are reached through Services.
 */
#include "installedApp/InstalledApp.h"

#include <exception>

#include "CrptoCpp.h"
#include "globalConfigs.h"
#include "globalConfigs/BackendHttps.h"
#include "globalConfigs/JsonText.h"
#include "hwinfo/HwInfo.h"
#include "installedApp/InstalledPrograms.h"
#include "log.h"

namespace {

// These names depend on the order of kPeriods; reordering the array would swap the waits without a
// compile error. The values are seconds.
constexpr int kSignInPoll = InstalledApp::kPeriods[0];
constexpr int kRetry = InstalledApp::kPeriods[1];
constexpr int kBetweenAttempts = InstalledApp::kPeriods[2];
constexpr int kDay = InstalledApp::kPeriods[3];
// The reply is not read; a short cap keeps a hostile one from costing memory.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

}  // namespace

InstalledApp& InstalledApp::getInstance() {
    static InstalledApp instance(Services{
        &platform::systemClock(),
        GlobalConfigs::getInstance(),
        [] { return HwInfo::getInstance().getHwUniqueId(); },
        [](const std::string& endpointId) { return InstalledPrograms::collectVisible(endpointId, true, true); },
    });
    return instance;
}

InstalledApp::InstalledApp(Services services) : services_(std::move(services)) {}

// Needed because destroying a std::thread that is still joinable terminates the process.
InstalledApp::~InstalledApp() { stop(); }

void InstalledApp::start() {
    bool expected = false;
    // The exchange lets just one of several concurrent callers create the thread.
    if (!running.compare_exchange_strong(expected, true)) {
        LOG_INFO(LOGGER, "InstalledApp thread is already running.");
        return;
    }
    // A stop_source cannot be reset once stop was requested, so each start needs a new one. It is
    // replaced before the thread exists, because the worker takes its tokens from it.
    wakeUp = std::stop_source();
    worker = std::thread([this] { updateAppList(); });
    LOG_INFO(LOGGER, "InstalledApp thread started.");
}

void InstalledApp::stop() {
    bool wasRunning = false;
    {
        std::lock_guard lock(mutex);
        wasRunning = running.exchange(false);
        if (wasRunning) wakeUp.request_stop();
    }
    if (!wasRunning) {
        LOG_INFO(LOGGER, "InstalledApp thread is not running.");
        return;
    }
    // Joined after the lock is released: runCycle takes the same mutex, so joining while holding
    // it could deadlock.
    if (worker.joinable()) worker.join();
    LOG_INFO(LOGGER, "InstalledApp thread stopped.");
}

bool InstalledApp::waitOrStop(int seconds) {
    if (!running.load()) return false;
    platform::Clock& clock = *services_.clock;
    // `running` is read again after the wait, so a stop that arrives just as the time runs out
    // still gives false.
    return clock.waitUntil(clock.steadyNow() + std::chrono::seconds(seconds), wakeUp.get_token()) && running.load();
}

void InstalledApp::updateAppList() {
    while (running.load()) {
        // An exception leaving the thread function would terminate the process, so a failed cycle
        // is logged and tried again after kRetry.
        try {
            runCycle();
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "InstalledApp: cycle failed: {}", e.what());
            waitOrStop(kRetry);
        }
    }
    LOG_INFO(LOGGER, "InstalledApp: updateAppList loop exited");
}

// Each return comes after a wait or once `running` is false, which keeps the loop in updateAppList
// from spinning. A new early exit must do the same.
void InstalledApp::runCycle() {
    GlobalConfigs& store = *services_.store;
    while (running.load() && (store.getAccessToken().empty() || store.getCookies().empty())) waitOrStop(kSignInPoll);
    if (!running.load()) return;

    const std::string endpointId = services_.hardwareId();
    if (endpointId.empty()) {
        LOG_ERROR(LOGGER, "InstalledApp: empty hw id; will retry");
        waitOrStop(kRetry);  // no busy loop while the id is missing
        return;
    }
    LOG_INFO(LOGGER, "InstalledApp: endpoint id = {}", endpointId);

    nlohmann::json list;
    try {
        list = services_.collect(endpointId);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "AppList: collectVisible threw: {}", e.what());
        waitOrStop(kRetry);
        return;
    }
    // A scan can take long, since every bundle is measured by a separate program run, so a stop
    // may have come meanwhile.
    if (!running.load()) return;
    if (!list.is_array() || list.empty()) {
        LOG_ERROR(LOGGER, "AppList: empty/invalid result, retry later");
        waitOrStop(kRetry);
        return;
    }

    // The text that is hashed is the text that is posted. A changed size or modification date of
    // one bundle is therefore enough to send the whole list again.
    const std::string body = jsonText::compact(list);
    const std::string digest = CrptoCpp::getContentMd5(body);
    bool changed = false;
    {
        std::lock_guard lock(mutex);
        if (digest != lastSentDigest) {
            lastSentDigest = digest;
            changed = true;
        }
    }
    if (!changed) {
        LOG_INFO(LOGGER, "AppList: unchanged, skipping send");
        waitOrStop(kDay);
        return;
    }

    LOG_INFO(LOGGER, "AppList: list hash changed, sending");
    bool sent = false;
    // Four attempts have three pauses of 15 seconds between them, 45 seconds in all; the last
    // attempt is not followed by one.
    for (int attempt = 1; attempt <= kAttempts && running.load(); ++attempt) {
        if (postOnce(body)) {
            sent = true;
            break;
        }
        if (attempt < kAttempts && !waitOrStop(kBetweenAttempts)) break;
    }
    if (!sent) {
        // The digest was recorded before the first attempt, so it is cleared to make the next
        // cycle treat the same list as changed.
        std::lock_guard lock(mutex);
        lastSentDigest.clear();
    }
    if (!running.load()) return;
    waitOrStop(kDay);
}

// Address, token and cookies are read from the store on every attempt, so a retry picks up values
// renewed in between. Any status but 200 counts as a failure, other 2xx codes included.
bool InstalledApp::postOnce(const std::string& body) {
    GlobalConfigs& store = *services_.store;
    const std::string path = store.getAppListApiPath();
    const backendHttps::Reply reply = backendHttps::postWithFallback(
        {store.getServerDomain(), store.getServerPort(), store.getFallbackServerIp()}, store.loopServices().tls, path,
        backendHttps::sessionHeaders(store.getAccessToken(), store.getCookies()), body, "AppList: ", kMaxReplyBytes);
    if (!reply.responded) {
        LOG_ERROR(LOGGER, "AppList send: no response from server");
        return false;
    }
    if (reply.status != 200) {
        LOG_ERROR(LOGGER, "AppList send failed: status {}", reply.status);
        return false;
    }
    LOG_INFO(LOGGER, "AppList sent OK (status {})", reply.status);
    LOG_INFO(LOGGER, "AppList sent: status {}, server {}, path {}, body {}", reply.status, store.getServerAddress(), path,
             body);
    return true;
}
