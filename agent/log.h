#pragma once
// The daemon's six named loggers and the OS-log fallback used before they exist.
//
// Every handle is empty until start-up creates it; the LOG_* macros test the handle first, so a
// message written before the loggers exist is dropped rather than crashing. They also fill the
// source file and line that the line pattern prints.

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

extern std::shared_ptr<spdlog::logger> LOGGER;         // general: ZEPHLog.log
extern std::shared_ptr<spdlog::logger> LOGGER_DC;      // device control
extern std::shared_ptr<spdlog::logger> LOGGER_AC;      // application control
extern std::shared_ptr<spdlog::logger> LOGGER_DLP;     // data-loss prevention
extern std::shared_ptr<spdlog::logger> LOGGER_SP;      // self-protection
extern std::shared_ptr<spdlog::logger> EVENTS_LOGGER;  // one JSON event per line

// True for the life of the process: the daemon writes its extra event lines to the events log.
extern const bool c_IMPORTANT_LOG;

#define ZEPH_LOG_AT(logger, level, ...)                                   \
    do {                                                                  \
        if (const auto& zephLogger_ = (logger)) {                         \
            SPDLOG_LOGGER_CALL(zephLogger_, level, __VA_ARGS__);          \
        }                                                                 \
    } while (false)

#define LOG_TRACE(logger, ...) ZEPH_LOG_AT(logger, spdlog::level::trace, __VA_ARGS__)
#define LOG_DEBUG(logger, ...) ZEPH_LOG_AT(logger, spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(logger, ...) ZEPH_LOG_AT(logger, spdlog::level::info, __VA_ARGS__)
#define LOG_WARN(logger, ...) ZEPH_LOG_AT(logger, spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(logger, ...) ZEPH_LOG_AT(logger, spdlog::level::err, __VA_ARGS__)

// Creates all six loggers in start-up order; false when one could not be created.
bool initializeLoggingSystems();
bool logInit();
bool logInitForSelfProtection();
bool logInitForDeviceControl();
bool logInitForAppControl();
bool logInitForDlp();
bool logInitForEvents(std::shared_ptr<spdlog::logger>& handle, const std::string& registryName,
                      const std::string& filePath, bool rotateOnOpen, std::uint64_t maxSize,
                      std::uint64_t maxFiles);

// Writes "[TagId:{}] [{}] [{}]" to the events log; never throws.
void eventsLogging(int tagId, const std::string& first, const std::string& second);

// One message to the OS log (subsystem "VarnSecure", category "bootstrap"), usable before and
// without the loggers.
void bootstrapLog(bool isError, const std::string& message);

// A logger whose lines go through the one logging thread to `target`: its queue holds 32768
// messages and drops the oldest when full, so no writer waits for the disk.
std::shared_ptr<spdlog::logger> makeQueuedLogger(const std::string& name, spdlog::sink_ptr target);
// Messages dropped at the full logging queue since the start.
std::uint64_t logQueueOverruns();

// Waits until every queued log line has been written and flushed (the fatal exit path uses it
// before `_exit`, which would otherwise lose the queue). Gives up after 5 s.
void flushAllLoggers();
// The same with its own limit; false when the queue was not drained in time.
bool flushAllLoggers(std::chrono::milliseconds limit);
