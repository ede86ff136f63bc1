#include "EndpointSecurity/EndpointSecurityClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "EndpointSecurity/DroppedEvents.h"
#include "EndpointSecurity/EventDump.h"
#include "EndpointSecurity/EventDumpText.h"
#include "EndpointSecurity/EventRouter.h"
#include "EndpointSecurity/MutedPathsLog.h"
#include "EndpointSecurity/SystemLogLines.h"
#include "fda/FdaStatusFile.h"
#include "selfProtection/IdentityValidator.h"
#include "log.h"
#include "logging/DeferredLogWriter.h"
#include "selfProtection/VarnWatchdog.h"

std::atomic<es_client_t*> _gclient{nullptr};
bool g_verbose_logging = false;

namespace {

es_handler_block_t _ghandler;

constexpr const char* kReadOnlyOsPrefixes[] = {"/System/Library/", "/usr/lib/"};

// The platform hands paths over in buffers of this size.
constexpr std::size_t kPathBufferSize = 1024;

constexpr std::uint64_t kSlowAuthUs = 1000;
constexpr std::uint64_t kAuthStatsEvery = 5000;

std::atomic<std::uint64_t> sCount{0};
std::atomic<std::uint64_t> sSumUs{0};
std::atomic<std::uint64_t> sMaxUs{0};

std::atomic<const platform::Clock*> sAuthTimingClock{&platform::systemClock()};

std::mutex& sleeperMutex() {
    static std::mutex m;
    return m;
}

std::function<void(std::chrono::seconds)>& sleeper() {
    static std::function<void(std::chrono::seconds)> s = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
    return s;
}

void sleepBeforeNextAttempt() {
    std::function<void(std::chrono::seconds)> sleep;
    {
        std::lock_guard lock(sleeperMutex());
        sleep = sleeper();
    }
    sleep(std::chrono::seconds(kEsAcquireIntervalSec));
}

std::mutex& connectedServicesMutex() {
    static std::mutex m;
    return m;
}

ConnectedClientServices& connectedServices() {
    static ConnectedClientServices services = daemonConnectedClientServices();
    return services;
}

void startConnectedClientServices() {
    ConnectedClientServices services;
    {
        std::lock_guard lock(connectedServicesMutex());
        services = connectedServices();
    }
    if (services.bootstrapExistingProcesses) services.bootstrapExistingProcesses();
    if (services.startWatchdog) services.startWatchdog();
}

// The default verdict for an authorisation message whose handling failed before its answer.
void allowAfterFailure(es_client_t* client, const es_message_t* message) {
    if (message != nullptr && message->action_type == ES_ACTION_TYPE_AUTH) {
        respond_to_auth_event(client, message, ES_AUTH_RESULT_ALLOW);
    }
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

void setEsAcquireSleeper(std::function<void(std::chrono::seconds)> newSleeper) {
    std::lock_guard lock(sleeperMutex());
    sleeper() = std::move(newSleeper);
}

ConnectedClientServices daemonConnectedClientServices() {
    return {[] { VarnIdentity::bootstrapExistingProcesses(); }, [] { VarnWatchdog::start(); }};
}

void setConnectedClientServices(ConnectedClientServices services) {
    std::lock_guard lock(connectedServicesMutex());
    connectedServices() = std::move(services);
}

void setAuthTimingClock(const platform::Clock& clock) { sAuthTimingClock.store(&clock); }

void resetAuthTimingStats() {
    sCount.store(0);
    sSumUs.store(0);
    sMaxUs.store(0);
}

es_handler_block_t get_message_handler_from_commandline_args(int argc, const char** argv) {
    LOG_INFO(LOGGER, "Command line arguments count: {}", argc);
    if (argc > 2 && argv != nullptr && argv[2] != nullptr) {
        g_verbose_logging = lowerAscii(argv[2]) == "verbose";
        LOG_INFO(LOGGER, "Verbose logging set to: {}", g_verbose_logging);
    }
    LOG_INFO(LOGGER, "Defaulting to 'serial' message handler.");
    return serial_message_handler;
}

bool initializeEndpointSecurity(int argc, const char** argv) {
    _ghandler = get_message_handler_from_commandline_args(argc, argv);
    resetSeenSequenceNumbers();
    if (!setup_endpoint_security()) {
        LOG_ERROR(LOGGER, "Failed to setup Endpoint Security");
        return false;
    }
    log_muted_paths_events();
    LOG_INFO(LOGGER, "FDA status: GRANTED");
    LOG_INFO(LOGGER, "Endpoint Security initialized successfully");
    return true;
}

bool setup_endpoint_security() {
    writeFdaStatusFile(false);

    int attempt = 1;
    for (;;) {
        es_client_t* client = nullptr;
        const es_new_client_result_t result = es_new_client(&client, _ghandler);
        if (result == ES_NEW_CLIENT_RESULT_SUCCESS) {
            _gclient.store(client);
            break;
        }
        if (result == ES_NEW_CLIENT_RESULT_ERR_NOT_ENTITLED) {
            LOG_ERROR(LOGGER, "Application requires 'com.apple.developer.endpoint-security.client' entitlement");
            return false;
        }
        if (result == ES_NEW_CLIENT_RESULT_ERR_NOT_PERMITTED) {
            LOG_ERROR(LOGGER, "es_new_client: NOT_PERMITTED (Full Disk Access not granted yet) - attempt {}", attempt);
        } else {
            LOG_ERROR(LOGGER, "es_new_client: {} - attempt {}", static_cast<int>(result), attempt);
            if (result != ES_NEW_CLIENT_RESULT_ERR_INTERNAL) return false;
        }
        sleepBeforeNextAttempt();
        ++attempt;
    }

    writeFdaStatusFile(true);
    if (attempt > 1) LOG_INFO(LOGGER, "es_new_client succeeded on attempt {} (FDA granted without relaunch)", attempt);

    const es_clear_cache_result_t cleared = es_clear_cache(_gclient.load());
    if (cleared != ES_CLEAR_CACHE_RESULT_SUCCESS) {
        LOG_ERROR(LOGGER, "es_clear_cache: {}", static_cast<int>(cleared));
        return false;
    }

    startConnectedClientServices();
    mute_self_initiator();
    mute_uninspectable_targets();

    if (es_subscribe(_gclient.load(), kSubscribedEvents, std::size(kSubscribedEvents)) == ES_RETURN_ERROR) {
        LOG_ERROR(LOGGER, "es_subscribe: ES_RETURN_ERROR");
        return false;
    }
    return log_subscribed_events();
}

bool mute_path(const char* path) {
    if (es_mute_path(_gclient.load(), path, ES_MUTE_PATH_TYPE_LITERAL) != ES_RETURN_SUCCESS) {
        LOG_ERROR(LOGGER, "mute_path: ES_RETURN_ERROR");
        return false;
    }
    return true;
}

void mute_self_initiator() {
    char path[kPathBufferSize];
    std::uint32_t size = sizeof(path);
    if (_NSGetExecutablePath(path, &size) != 0) {
        LOG_ERROR(LOGGER, "mute_self_initiator: _NSGetExecutablePath failed (buffer too small)");
        return;
    }
    if (mute_path(path)) LOG_INFO(LOGGER, "mute_self_initiator: muted own initiator path {}", path);

    // realpath allocates here: a caller's buffer must hold PATH_MAX bytes on this system, more
    // than the platform's path size. A longer result is treated as a failed resolution.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    if (resolved == nullptr || std::strlen(resolved.get()) >= kPathBufferSize) return;
    if (std::strcmp(resolved.get(), path) != 0 && mute_path(resolved.get())) {
        LOG_INFO(LOGGER, "mute_self_initiator: muted own initiator realpath {}", resolved.get());
    }
}

void mute_uninspectable_targets() {
    for (const char* prefix : kReadOnlyOsPrefixes) mute_target_prefix(prefix);
}

bool mute_target_prefix(const char* prefix) {
    if (es_mute_path(_gclient.load(), prefix, ES_MUTE_PATH_TYPE_TARGET_PREFIX) != ES_RETURN_SUCCESS) {
        LOG_ERROR(LOGGER, "mute_target_prefix: FAILED to mute {}", prefix);
        return false;
    }
    LOG_INFO(LOGGER, "mute_target_prefix: muted read-only OS target prefix {}", prefix);
    return true;
}

bool log_subscribed_events() {
    std::size_t count = 0;
    es_event_type_t* subscriptions = nullptr;
    if (es_subscriptions(_gclient.load(), &count, &subscriptions) != ES_RETURN_SUCCESS) {
        logErrorLine("es_subscriptions: ES_RETURN_ERROR");
        return false;
    }
    const std::unique_ptr<es_event_type_t, decltype(&es_release_subscriptions)> owned(subscriptions,
                                                                                      &es_release_subscriptions);
    // A type the service dropped would silently go unanswered by our rules; say which. The
    // set-up still goes on, as the subscription itself succeeded.
    const es_event_type_t* begin = subscriptions;
    const es_event_type_t* end = subscriptions == nullptr ? nullptr : subscriptions + count;
    for (es_event_type_t requested : kSubscribedEvents) {
        if (std::find(begin, end, requested) == end) {
            LOG_ERROR(LOGGER, "es_subscriptions: requested event type {} ({}) is not subscribed",
                      event_type_str(requested), static_cast<std::uint32_t>(requested));
        }
    }
    return true;
}

void serial_message_handler(es_client_t* client, const es_message_t* message) {
    // Nothing may escape into the delivery queue: an exception here would leave the operating
    // system waiting for an answer until its deadline.
    try {
        if (g_verbose_logging) log_event_message(message);
        detect_and_log_dropped_events(message);
        if (message == nullptr) return;
        if (message->action_type == ES_ACTION_TYPE_AUTH) {
            respond_to_auth_event(client, message, auth_event_handler_timed(message));
        } else if (message->action_type == ES_ACTION_TYPE_NOTIFY) {
            (void)auth_event_handler_timed(message);
        }
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "serial_message_handler: {}", e.what());
        allowAfterFailure(client, message);
    } catch (...) {
        LOG_ERROR(LOGGER, "serial_message_handler: unknown exception");
        allowAfterFailure(client, message);
    }
}

es_auth_result_t auth_event_handler_timed(const es_message_t* message) {
    const platform::Clock& clock = *sAuthTimingClock.load();
    const auto started = clock.steadyNow();
    const es_auth_result_t result = auth_event_handler(message);
    const auto elapsedUs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(clock.steadyNow() - started).count());
    if (message == nullptr || message->action_type != ES_ACTION_TYPE_AUTH) return result;

    // Statistics only: relaxed, and the average may mix values of different moments.
    std::uint64_t seenMax = sMaxUs.load(std::memory_order_relaxed);
    while (elapsedUs > seenMax && !sMaxUs.compare_exchange_weak(seenMax, elapsedUs, std::memory_order_relaxed)) {
    }
    sSumUs.fetch_add(elapsedUs, std::memory_order_relaxed);
    const std::uint64_t n = sCount.fetch_add(1, std::memory_order_relaxed) + 1;

    // Both lines are written by the log writer; the answer does not wait for them.
    if (elapsedUs >= kSlowAuthUs) {
        const auto type = static_cast<std::uint32_t>(message->event_type);
        const pid_t pid = message->process != nullptr ? audit_token_to_pid(message->process->audit_token) : 0;
        const int answer = static_cast<int>(result);
        zeph::logging::writeLinesOffThread([type, pid, elapsedUs, answer] {
            LOG_INFO(LOGGER_SP, "auth_slow event_type={} pid={} elapsed_us={} result={}", type, pid, elapsedUs, answer);
        });
    }
    if (n % kAuthStatsEvery == 0) {
        const std::uint64_t average = sSumUs.load(std::memory_order_relaxed) / n;
        const std::uint64_t most = sMaxUs.load(std::memory_order_relaxed);
        zeph::logging::writeLinesOffThread([n, average, most] {
            LOG_INFO(LOGGER_SP, "auth_stats n={} avg_us={} max_us={}", n, average, most);
        });
    }
    return result;
}

namespace {

// Written by the log writer once the answer is out: the delivery thread formats no line.
void noteBlockedEvent(es_event_type_t type) {
    zeph::logging::writeLinesOffThread([type] {
        LOG_ERROR(LOGGER, "*** BLOCKED EVENT: {} ({}) ***", event_type_str(type), static_cast<std::uint32_t>(type));
    });
}

}  // namespace

void respond_to_auth_event(es_client_t* client, const es_message_t* message, es_auth_result_t result) {
    if (message->event_type == ES_EVENT_TYPE_AUTH_OPEN) {
        const std::uint32_t flags =
            result == ES_AUTH_RESULT_ALLOW ? static_cast<std::uint32_t>(message->event.open.fflag) : 0u;
        const es_respond_result_t answered = es_respond_flags_result(client, message, flags, false);
        if (result == ES_AUTH_RESULT_DENY) noteBlockedEvent(message->event_type);
        if (answered != ES_RESPOND_RESULT_SUCCESS) LOG_ERROR(LOGGER, "es_respond_flags_result: {}", static_cast<int>(answered));
        return;
    }
    if (message->action_type != ES_ACTION_TYPE_AUTH) {
        if (result == ES_AUTH_RESULT_DENY) noteBlockedEvent(message->event_type);
        return;
    }
    const es_respond_result_t answered = es_respond_auth_result(client, message, result, false);
    if (result == ES_AUTH_RESULT_DENY) noteBlockedEvent(message->event_type);
    if (answered != ES_RESPOND_RESULT_SUCCESS) LOG_ERROR(LOGGER, "es_respond_auth_result: {}", static_cast<int>(answered));
}

void deleteEndpointSecurityClient() {
    if (es_client_t* client = _gclient.exchange(nullptr)) es_delete_client(client);
}
