/*
 * Creates the daemon's loggers and flushes them on request. initializeLoggingSystems builds the
 * event logger, then one logger per area, and starts the deferred writer. Each logger passes its
 * lines through a QueuedSink to one shared queue, behind which a rotating file sink does the
 * writing. Failures during set-up go to the system log and the error reporter, as the file loggers
 * may not exist yet. flushAllLoggers relies on the single queue: a numbered ticket sent through it
 * shows that everything queued earlier has been handled.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "logging/LogQueue.h"
#include "logging/DeferredLogWriter.h"
#include "paths/ZephPaths.h"
#include "platform/oslog/OsLog.h"
#include "varn/ErrorReporting.h"

// Null until the matching init function assigns them. They are constant-initialised, so code
// running during static initialisation sees a null pointer, not an unconstructed object.
std::shared_ptr<spdlog::logger> LOGGER;
std::shared_ptr<spdlog::logger> LOGGER_DC;
std::shared_ptr<spdlog::logger> LOGGER_AC;
std::shared_ptr<spdlog::logger> LOGGER_DLP;
std::shared_ptr<spdlog::logger> LOGGER_SP;
std::shared_ptr<spdlog::logger> EVENTS_LOGGER;

const bool c_IMPORTANT_LOG = true;

namespace {

constexpr mode_t kLogFileMode = 0640;

constexpr std::uint64_t kMiB = 1024ULL * 1024ULL;

constexpr const char* kAreaPattern = "[%d-%m-%Y %X:%e msSinceLastMsg: %o] [thread %t] [%l] [%s:%#] %v ";
// No time or level is added, so an event line is just its message and a trailing space.
constexpr const char* kEventsPattern = "%v ";

struct AreaLogger {
    // The address of the global handle, which lets the table entries be const while
    // createAreaLogger still fills in the logger.
    std::shared_ptr<spdlog::logger>* handle;
    const char* registryName;
    std::string_view file;
    std::uint64_t maxSize;
    // Rotated files kept besides the current one. An area can thus take about maxSize *
    // (olderFiles + 1) on disk: 2000 MiB for the general log.
    std::uint64_t olderFiles;
    const char* banner;
};

const AreaLogger kGeneral{&LOGGER, "ZephLoggerName", zeph::paths::kGeneralLog, 1000 * kMiB, 1,
                          "...........................ZEPH Info.............................\n"};
const AreaLogger kDeviceControl{&LOGGER_DC, "DeviceControlLoggerName", zeph::paths::kDeviceControlLog, 200 * kMiB, 1,
                                "...........................DeviceControl InfoDemo.............................\n"};
const AreaLogger kAppControl{&LOGGER_AC, "AppControlLoggerName", zeph::paths::kAppControlLog, 50 * kMiB, 1,
                             "...........................AppControl InfoDemo.............................\n"};
const AreaLogger kDlp{&LOGGER_DLP, "DlpLoggerName", zeph::paths::kDlpLog, 50 * kMiB, 1,
                      "...........................Dlp InfoDemo.............................\n"};
const AreaLogger kSelfProtection{&LOGGER_SP, "SelfProtectionLoggerName", zeph::paths::kSelfProtectionLog, 200 * kMiB, 1,
                                 "...........................SelfProtection InfoDemo.............................\n"};

// spdlog opens its files with fopen, i.e. 0666 less the umask. Creating the file first (and on
// every reopen after a rotation) gives each log file, rotated ones included, mode 0640 whatever
// the umask. Failures are left to the sink's own open, which reports them.
void createLogFileWithOurMode(const spdlog::filename_t& path) {
    // The folder has to exist first, or the open below would fail and leave the file to be created
    // with spdlog's mode.
    spdlog::details::os::create_dir(spdlog::details::os::dir_name(path));
    // open still subtracts the umask, so 0640 under a umask of 077 would become 0600; the fchmod
    // sets it back. O_EXCL limits this to a file created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return;  // already there (it keeps its mode) or not creatable
    ::fchmod(fd, kLogFileMode);
    ::close(fd);
}

std::shared_ptr<spdlog::logger> makeAsyncRotating(const std::string& registryName, const std::string& filePath,
                                                  std::uint64_t maxSize, std::uint64_t olderFiles, bool rotateOnOpen) {
    spdlog::file_event_handlers handlers;
    handlers.before_open = createLogFileWithOurMode;
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        filePath, static_cast<std::size_t>(maxSize), static_cast<std::size_t>(olderFiles), rotateOnOpen, handlers);
    auto logger = makeQueuedLogger(registryName, std::move(sink));
    // Registering is what lets spdlog::apply_all in flushAllLoggers reach the logger. It throws
    // when the name is already taken, so a second init of the same area ends in the failure report
    // and leaves the existing handle as it was.
    spdlog::register_logger(logger);
    return logger;
}

// Returns false in every case, so a catch block can report and return in one statement.
bool reportLogInitFailure(const std::string& registryName, const std::string& error) {
    const std::string text = "Log init failed for '" + registryName + "': " + error;
    bootstrapLog(true, text);
    varn::sentryError("[logging][backend] " + text);
    return false;
}

void configure(spdlog::logger& logger, const char* pattern) {
    // A line of level info or above asks for a flush right after it; trace and debug lines wait
    // for a later flush.
    logger.flush_on(spdlog::level::info);
    logger.set_pattern(pattern, spdlog::pattern_time_type::local);
    logger.set_level(spdlog::level::trace);
}

bool createAreaLogger(const AreaLogger& area) {
    try {
        *area.handle = makeAsyncRotating(area.registryName, zeph::paths::resolve(area.file), area.maxSize,
                                         area.olderFiles, false);
        // Done before the banner, which would otherwise appear in spdlog's default pattern.
        configure(**area.handle, kAreaPattern);
        LOG_INFO(*area.handle, "{}", area.banner);
        return true;
    } catch (const std::exception& e) {
        return reportLogInitFailure(area.registryName, e.what());
    } catch (...) {
        return reportLogInitFailure(area.registryName, "unknown exception");
    }
}

// Tells which flush ticket the worker has reached: every line and flush queued before that
// ticket's message has been handled by then.
class BarrierSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Guards `reached`. It is separate from the mutex that base_sink holds around sink_it_, and on
    // the worker it is taken second.
    std::mutex mutex;
    std::condition_variable advanced;
    std::uint64_t reached = 0;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        // The message is the decimal ticket number that flushAllLoggers logs. The payload is a
        // view without a terminating NUL, hence the copy.
        const std::uint64_t ticket = std::stoull(std::string(message.payload.data(), message.payload.size()));
        // Notified under the lock, so a waiter that sees its ticket also sees the worker done here.
        std::lock_guard lock(mutex);
        // Takes the larger value, so `reached` cannot go backwards.
        if (ticket > reached) reached = ticket;
        advanced.notify_all();
    }
    void flush_() override {}
};

// The barrier logger on the shared queue. Like the handles above it is constant-initialised.
struct FlushBarrier {
    // Guards the members below, and makes numbering a ticket and queuing it one step.
    std::mutex mutex;
    std::shared_ptr<BarrierSink> sink;
    std::shared_ptr<spdlog::logger> logger;
    std::uint64_t lastTicket = 0;
};

// constinit turns any need for run-time initialisation into a compile error, so a flush during
// static initialisation finds a usable mutex.
constinit FlushBarrier flushBarrier;

}  // namespace

bool logInit() { return createAreaLogger(kGeneral); }
bool logInitForSelfProtection() { return createAreaLogger(kSelfProtection); }
bool logInitForDeviceControl() { return createAreaLogger(kDeviceControl); }
bool logInitForAppControl() { return createAreaLogger(kAppControl); }
bool logInitForDlp() { return createAreaLogger(kDlp); }

// `maxFiles` counts the older files, as in the area table. The handle is assigned only after the
// logger was created and registered.
bool logInitForEvents(std::shared_ptr<spdlog::logger>& handle, const std::string& registryName,
                      const std::string& filePath, bool rotateOnOpen, std::uint64_t maxSize,
                      std::uint64_t maxFiles) {
    try {
        handle = makeAsyncRotating(registryName, filePath, maxSize, maxFiles, rotateOnOpen);
        configure(*handle, kEventsPattern);
        // This probe goes into the event file at each successful start, so whatever reads that
        // file will meet a {"key":"value"} line that is no event.
        const nlohmann::json probe = {{"key", "value"}};
        LOG_INFO(handle, "{}", probe.dump());
        return true;
    } catch (const std::exception& e) {
        return reportLogInitFailure(registryName, e.what());
    } catch (...) {
        return reportLogInitFailure(registryName, "unknown exception");
    }
}

// Call it before other threads use the handles, which are plain shared_ptrs assigned without a
// lock. The event logger comes first, and if it fails no area logger is attempted.
bool initializeLoggingSystems() {
    if (!logInitForEvents(EVENTS_LOGGER, "EventsLoggerName", zeph::paths::resolve(zeph::paths::kEventsLog), false,
                          500 * kMiB, 4)) {
        bootstrapLog(true, "initializeLoggingSystems: event logging failed to initialize");
        varn::sentryError("[logging][backend] event logging failed to initialize");
        return false;
    }
    if (c_IMPORTANT_LOG && EVENTS_LOGGER) {
        // The event scratch object is still null this early in start-up.
        const nlohmann::json eventScratch;
        // A default json value dumps as null, so the second line after a start is the bare word
        // null.
        LOG_INFO(EVENTS_LOGGER, "{}", eventScratch.dump());
    }
    // && stops at the first failure, so the areas after the failing one get no logger in this
    // call.
    const bool allCreated =
        logInit() && logInitForAppControl() && logInitForDlp() && logInitForDeviceControl() && logInitForSelfProtection();
    if (!allCreated) {
        bootstrapLog(true, "initializeLoggingSystems: one or more ZEPH loggers failed to initialize");
        varn::sentryError("[logging][backend] one or more ZEPH loggers failed to initialize");
        return false;
    }
    // The decision lines of the Endpoint Security threads are formatted here, off their threads.
    zeph::logging::startDeferredLogWriter();
    LOG_INFO(LOGGER, "All logging systems initialized successfully");
    return true;
}

void eventsLogging(int tagId, const std::string& first, const std::string& second) {
    try {
        LOG_INFO(EVENTS_LOGGER, "[TagId:{}] [{}] [{}]", tagId, first, second);
    } catch (const std::exception&) {
        // Event lines are best effort.
    }
}

// Usable before any file logger exists, since it writes to the system log.
void bootstrapLog(bool isError, const std::string& message) {
    static const os_log_t handle = os_log_create("VarnSecure", "bootstrap");
    const os_log_type_t type = isError ? OS_LOG_TYPE_ERROR : OS_LOG_TYPE_DEFAULT;
    // Without %{public} the system log would hide the text, because strings passed at run time
    // count as private.
    if (os_log_type_enabled(handle, type)) os_log_with_type(handle, type, "%{public}s", message.c_str());
}

// Does not register the logger. makeAsyncRotating does that for the file loggers, while the
// barrier logger stays out of the registry.
std::shared_ptr<spdlog::logger> makeQueuedLogger(const std::string& name, spdlog::sink_ptr target) {
    auto queued = std::make_shared<zeph::logging::QueuedSink>(zeph::logging::sharedLogQueue(), std::move(target));
    return std::make_shared<spdlog::logger>(name, std::move(queued));
}

std::uint64_t logQueueOverruns() { return zeph::logging::sharedLogQueue()->overruns(); }

// True only when the deferred writer was drained and the ticket came through, both within one
// shared limit.
bool flushAllLoggers(std::chrono::milliseconds limit) {
    // Lines handed to the writer reach the loggers' queue first.
    const auto start = std::chrono::steady_clock::now();
    const bool drained = zeph::logging::drainDeferredLogWriter(limit);
    // What the drain used is taken off the limit: of 5000 ms with 1200 spent, 3800 remain. A
    // result below zero becomes 0, and the wait below then still tests its condition once.
    limit = std::max(std::chrono::milliseconds(0),
                     limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });

    // One worker handles the queue in order: once it reaches our ticket, every line and flush
    // queued before it has been written. A dropped ticket is covered by any later one.
    FlushBarrier& barrier = flushBarrier;
    std::shared_ptr<BarrierSink> sink;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(barrier.mutex);
        // Created at the first flush, under the lock, so concurrent first callers share one sink
        // and one logger.
        if (!barrier.logger) {
            barrier.sink = std::make_shared<BarrierSink>();
            barrier.logger = makeQueuedLogger("", barrier.sink);
            barrier.logger->set_level(spdlog::level::trace);
        }
        sink = barrier.sink;
        ticket = ++barrier.lastTicket;
        // Queued while the lock is held, so tickets enter the queue in number order. If 8 could
        // overtake 7, the waiter for 7 would wake at 8, before the lines queued ahead of 7 were
        // written.
        barrier.logger->info("{}", ticket);
    }
    // The barrier's lock is released by now, so other threads can queue their own tickets during
    // this wait.
    std::unique_lock lock(sink->mutex);
    // The condition is tested before sleeping, so a ticket already reached returns at once. The
    // wait comes before `drained` in the expression, so queued lines get their time even if the
    // drain fell short.
    return sink->advanced.wait_for(lock, limit, [&] { return sink->reached >= ticket; }) && drained;
}

// Waits at most five seconds and drops the result; a caller that must know whether everything was
// written needs the other overload.
void flushAllLoggers() { flushAllLoggers(std::chrono::seconds(5)); }
