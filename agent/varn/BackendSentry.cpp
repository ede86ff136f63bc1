/*
 * Starts crash and error reporting for the backend, or leaves it off and logs why.
 * initializeBackendSentry() takes the DSN, the server config, the data folder and the handler
 * program in that order, then calls varn::init(); it returns as soon as the DSN, config, handler
 * or init step fails. The hardware id is added as a tag only after a successful init. It comes
 * from the function given to setHardwareIdProvider(), which must therefore be set beforehand, or
 * else from HwInfo.
 */
#include "varn/BackendSentry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "hwinfo/HwInfo.h"
#include "log.h"
#include "coreUtility/JsonFile.h"
#include "paths/ZephPaths.h"
#include "varn/CrashpadHandler.h"
#include "varn/ErrorReporting.h"

#ifndef ZEPH_SENTRY_DSN_BUILD
#define ZEPH_SENTRY_DSN_BUILD ""
#endif

namespace varn {
namespace {

// Made on first use, so it is ready even for a caller that runs during static initialisation.
std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}

std::function<std::string()>& hardwareIdProvider() {
    static std::function<std::string()> provider;
    return provider;
}

std::string readHardwareId() {
    std::function<std::string()> provider;
    {
        // The provider is copied under the lock but called outside it, so a slow one blocks nobody
        // and one that sets a new provider cannot deadlock.
        std::lock_guard lock(providerMutex());
        provider = hardwareIdProvider();
    }
    return provider ? provider() : HwInfo::getInstance().getHwUniqueId();
}

// Leaves reporting off for this run, saying why in the general log and the OS log.
void stayOff(const std::string& text, bool isError = true) {
    if (isError) {
        LOG_ERROR(LOGGER, "{}", text);
    } else {
        LOG_INFO(LOGGER, "{}", text);
    }
    bootstrapLog(isError, text);
}

// Missing parents are created too, so a relocated root works; the last folder is owner-only.
void createDataFolderWhenMissing(const std::string& folder) {
    // Errors are dropped here, and a folder that already exists keeps its mode, since mkdir() then
    // fails without touching it.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    ::mkdir(folder.c_str(), 0700);
}

}  // namespace

void setHardwareIdProvider(std::function<std::string()> provider) {
    std::lock_guard lock(providerMutex());
    hardwareIdProvider() = std::move(provider);
}

std::string configuredDsn() {
    // A variable that is set but empty still wins over the build's value, which turns reporting
    // off for that run.
    if (const char* fromEnvironment = std::getenv("ZEPH_SENTRY_DSN")) return fromEnvironment;
    return ZEPH_SENTRY_DSN_BUILD;
}

void forwardNativeDiagnostic(Level level, const char* message, va_list args, void*) {
    if (!LOGGER || message == nullptr) return;
    char buffer[1024];
    // Cuts longer messages to 1023 characters plus the terminator.
    std::vsnprintf(buffer, sizeof buffer, message, args);
    if (level == Level::Error || level == Level::Fatal) {
        LOG_ERROR(LOGGER, "Sentry[native]: {}", buffer);
    } else {
        LOG_INFO(LOGGER, "Sentry[native]: {}", buffer);
    }
}

}  // namespace varn

void initializeBackendSentry() {
    const std::string dsn = varn::configuredDsn();
    if (dsn.empty()) {
        varn::stayOff("Sentry: DSN not configured — backend Sentry disabled", false);
        return;
    }

    const std::string configPath = zeph::paths::resolve(zeph::paths::kServerConfigJson);
    // Read before anything else at start-up: a pipe or a folder here must not hold or end it.
    nlohmann::json config;
    coreUtility::JsonFileFailure failure;
    if (!coreUtility::parseJsonFile(configPath, config, failure)) {
        varn::stayOff(failure.step == coreUtility::JsonFileFailure::Step::Open
                          ? "Sentry: cannot read " + configPath + " (" + failure.detail + ") — backend Sentry disabled"
                          : "Sentry: parse error on serverConfig.json (" + failure.detail + ") — backend Sentry disabled");
        return;
    }

    std::string appVersion;
    std::string environment;
    // value() falls back to the default for a missing key but throws when the type is wrong, so
    // "app_version": 5 ends in the catch.
    try {
        appVersion = config.value("app_version", std::string());
        environment = config.value("environment", std::string());
    } catch (const std::exception& e) {
        varn::stayOff(std::string("Sentry: parse error on serverConfig.json (") + e.what() + ") — backend Sentry disabled");
        return;
    }

    // The environment is required, whereas a missing version only turns the release into
    // "VarnBackend-Mac@unknown".
    if (environment.empty()) {
        varn::stayOff("Sentry: 'environment' missing/empty in " + configPath + " — backend Sentry disabled");
        return;
    }

    varn::createDataFolderWhenMissing(zeph::paths::resolve(zeph::paths::kZephDataDir));

    const std::string handlerPath = ensureCrashpadHandlerDeployed();
    if (handlerPath.empty()) {
        bootstrapLog(true, "Sentry: crashpad_handler missing — sentry_init() cannot run, backend Sentry disabled");
        return;
    }

    const std::string release = "VarnBackend-Mac@" + (appVersion.empty() ? std::string("unknown") : appVersion);
    varn::Options options;
    options.debug = true;
    options.logger = varn::forwardNativeDiagnostic;
    options.dsn = dsn;
    options.databasePath = zeph::paths::resolve(zeph::paths::kSentryDatabase);
    options.handlerPath = handlerPath;
    options.release = release;
    options.environment = environment;

    // The options are moved away here; the log lines below use the local release and environment,
    // which were copied in.
    const int rc = varn::init(std::move(options));
    if (rc != 0) {
        LOG_ERROR(LOGGER, "Sentry: sentry_init() failed (rc={})", rc);
        bootstrapLog(true, "Sentry: sentry_init() failed (rc=" + std::to_string(rc) + ") — backend Sentry disabled");
        return;
    }

    // Reporting is already running at this point, so an empty id costs only the tag.
    const std::string hardwareId = varn::readHardwareId();
    if (hardwareId.empty()) {
        LOG_ERROR(LOGGER, "Sentry: hardware id is empty — events will not carry a system identifier");
    } else {
        varn::setTag("hardware_id", hardwareId);
    }

    LOG_INFO(LOGGER, "Sentry: backend initialized (release={}, env={}, hardware_id={})", release, environment,
             hardwareId);
    bootstrapLog(false, "Sentry: backend initialized (release=" + release + ", env=" + environment + ")");

    // Sent after the tag is set, so that this first message can carry it.
    varn::sentryInfo("Backend Sentry started successfully");
}
