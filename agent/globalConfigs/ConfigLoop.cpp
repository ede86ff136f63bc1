// The configuration loop: the daemon's heartbeat with its backend. While signed in it posts the
// host's telemetry to get-config every interval and acts on the reply: the session, the cookie,
// the backend's clock, manifest.json and the file sync.

#include "globalConfigs/ConfigLoop.h"
#include "platform/signal/AlternateSignalStack.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string>
#include <thread>

#include "FileDownloader.h"
#include "FileReplace.h"
#include "coreUtility/BoundedJson.h"
#include "coreUtility/JsonFile.h"
#include "coreUtility/LogExcerpt.h"
#include "globalConfigs.h"
#include "globalConfigs/BackendHttps.h"
#include "globalConfigs/ErrorInfo.h"
#include "globalConfigs/JsonText.h"
#include "globalConfigs/LoopServices.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/memory/ReturnFreeMemory.h"
#include "varn/ErrorReporting.h"

// Counts get-config replies with status 500 or more. An accepted reply, a 401 refusal and a forced
// sign-in set it back to zero; other outcomes leave it unchanged, so a 502, a cycle without
// response and a 503 count as two. It is a plain integer, so only one thread may run cycles at a
// time.
int gGetConfig5xxStreak = 0;

namespace {

using coreUtility::logExcerpt;
using jsonText::compact;
using jsonText::pretty;

// The same byte cap serves twice: it stops the receiving of the body and then bounds the parser,
// which also limits the nesting depth.
constexpr boundedJson::Limits kReplyLimits{boundedJson::kConfigReplyMaxBytes, boundedJson::kDefaultMaxDepth, false};

// Only numbers match: 134 does, the text "134" does not, and a missing code, passed in as null,
// matches nothing.
bool isOneOf(const json& code, std::initializer_list<int> values) {
    return code.is_number() && std::any_of(values.begin(), values.end(), [&](int v) { return code == v; });
}

// A member that must be text when present; empty when absent. Throws when it has another type.
std::string optionalText(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    // A member that is present but null also throws here, as null is not a string.
    return found == object.end() ? std::string() : found->get<std::string>();
}

// Status 500 or more: a third one in a row asks for a new sign-in.
void applyServerErrorRule(GlobalConfigs& store, const LoopServices& services, int status, bool unparseable) {
    // Counted before the test, so the reply that reaches the limit is itself the one that triggers
    // the sign-in.
    ++gGetConfig5xxStreak;
    const int streak = gGetConfig5xxStreak;
    if (streak < kMax5xxBeforeRelogin) {
        if (unparseable) {
            LOG_INFO(LOGGER, "get-config status {} unparseable -> transient 5xx #{} (< {}), retrying without re-login", status,
                     streak, kMax5xxBeforeRelogin);
        } else {
            LOG_INFO(LOGGER, "get-config status {} -> transient 5xx #{} (< {}), retrying without re-login", status, streak,
                     kMax5xxBeforeRelogin);
        }
        return;
    }
    if (unparseable) {
        LOG_ERROR(LOGGER, "get-config status {} with unparseable body -> {} consecutive 5xx, forcing re-login", status, streak);
    } else {
        LOG_ERROR(LOGGER, "get-config status {} -> {} consecutive 5xx, forcing re-login to re-evaluate user/token", status,
                  streak);
    }
    varn::sentryWarn("[getconfig][backend] " + std::to_string(status) + (unparseable ? " (unparseable body) x" : " x") +
                     std::to_string(streak) + " consecutive -> forcing re-login");
    // Clearing the flag pauses the loop's cycles until a new sign-in sets it. It comes before the
    // notice so that a quick sign-in is not undone.
    store.updateLoginSuccess(false);
    services.notifyToReLogin();
    // Starts a new count, so the next forced sign-in needs a full run of server errors again
    // rather than just one more.
    gGetConfig5xxStreak = 0;
}

// The order matters: the app is told to stop first, the incident is built and reported while the
// store still has the user name and product facts, and the teardown comes last.
void reportUserRemoved(GlobalConfigs& store, const LoopServices& services) {
    services.notifyToStopTheApp();
    LOG_INFO(LOGGER, "User is removed! Uninstall the App. {}", "Invalid user key found");
    varn::sentryInfo(
        "[login][backend] INVALID_USER_KEY (user removed by admin) \xE2\x80\x94 stopping app and initiating uninstall "
        "(backend-detected path)");
    ReportingInfo incident;
    incident.incident_time = services.timestampWithTimeZone();
    // The general incident fields are filled for this event: the user name is the source, the
    // hardware id the endpoint, the operating system the application name, and the destination
    // holds the reason.
    incident.source = store.getUserName();
    incident.endpoint = services.hwUniqueId();
    incident.policy = "User Removed";
    incident.destination = "Invalid user key found";
    incident.detected_by = store.getAppVersion();
    incident.application_name = store.getOs();
    incident.action = ACTION_BLOCK;
    incident.report_type = REPORT_TYPE{2};
    services.report(incident);
    services.uninstallTeardown("user removed: getconfig error_code 143/148");
}

// A reply whose error_code is not 1.
void handleRefusal(GlobalConfigs& store, const LoopServices& services, const backendHttps::Reply& reply, const json& code) {
    LOG_ERROR(LOGGER, "error_code from request json: [{}]", logExcerpt(compact(code)));
    // Acts on the code whatever the HTTP status is, so a status 200 reply with code 134 or 116
    // ends the session as well.
    const bool expired = isOneOf(code, {134, 116});
    if (expired) {
        store.updateLoginSuccess(false);
        LOG_INFO(LOGGER, "Session is expired! User is notified to re login");
        varn::sentryWarn("[login][backend] session expired (ERR_SESSION_EXPIRED) \xE2\x80\x94 notifying GUI to re-login");
        services.notifyToReLogin();
    }
    if (isOneOf(code, {143, 148})) reportUserRemoved(store, services);
    // With status 200 the code alone has decided. The rest judges the HTTP status, which can add a
    // sign-in request or a server error to what the code already caused.
    if (reply.status == 200) return;

    LOG_ERROR(LOGGER, "Server returned status code: [{} - {}]", reply.status, reply.reason);
    if (reply.status == 401) {
        LOG_INFO(LOGGER, "Error code: [{}] if status is 401", logExcerpt(compact(code)));
        store.updateLoginSuccess(false);
        // A 401 is an answer about the session and not a server failure, so it breaks the run of
        // 5xx replies.
        gGetConfig5xxStreak = 0;
        if (!expired) services.notifyToReLogin();  // already told above otherwise
    } else if (reply.status >= 500) {
        // The body was readable JSON here; replies with an unreadable body reach the same rule
        // from the cycle itself.
        applyServerErrorRule(store, services, reply.status, false);
    }
}

// Returns true only when the file has been replaced; the caller sets the clock from the manifest
// only in that case.
bool saveManifest(const json& manifest) {
    const std::filesystem::path folder = zeph::paths::resolve(zeph::paths::kServerFilesDir);
    std::error_code ec;
    // These calls report through the error code instead of throwing. Its value is not looked at,
    // because a folder that could not be made shows up as a failed write just below.
    if (!std::filesystem::exists(folder, ec)) {
        LOG_ERROR(LOGGER, "Directory does not exist. Creating it...");
        std::filesystem::create_directories(folder, ec);
    }
    std::string error;
    const std::string text = pretty(manifest) + "\n";
    if (!fileReplace::replaceFileContent(zeph::paths::resolve(zeph::paths::kManifestJson), text, error)) {
        LOG_ERROR(LOGGER, "Error opening file for writing!");
        return false;
    }
    LOG_INFO(LOGGER, "manifest.json has been saved!");
    return true;
}

// The manifest names where the real one lies: fetch it and sync by it.
void syncFetchedManifest(GlobalConfigs& store, const LoopServices& services, const json& manifest) {
    // Each lookup throws when its member is missing, and so does a url that is not text. The
    // caller catches this, which skips the sync but keeps the cookie and manifest already stored.
    const std::string url = manifest.at("files").at("app.json").at("url").get<std::string>();
    const std::string path = zeph::paths::resolve(zeph::paths::kFetchedManifestScratch);
    std::error_code ec;
    std::filesystem::remove(path, ec);  // a failed download must not leave an older fetch to be read

    // Reads the cookie from the store, which by now holds the one from the reply being handled.
    FileDownloader downloader(store.getAccessToken(), store.getCookies(), downloadOptionsFor(services, store.getServerDomain()));
    // The outcome is only printed. Since the old file was removed, a failed download that leaves
    // no file is noticed below as a file that cannot be opened.
    std::cout << (downloader.download(url, path) ? "File downloaded successfully." : "Failed to download file.") << std::endl;

    json fetched;
    coreUtility::JsonFileFailure failure;
    const bool read = coreUtility::parseJsonFile(path, fetched, failure);
    std::filesystem::remove(path, ec);  // read once, never kept
    if (!read) {
        if (failure.step == coreUtility::JsonFileFailure::Step::Open) {
            LOG_ERROR(LOGGER, "Couldn't get json str from path: [{}], Error: [{}]", path, failure.detail);
        } else {
            LOG_ERROR(LOGGER, "Manifest Json parse failed!! ERROR: [fetched manifest {}: {}]", path, failure.detail);
        }
        return;
    }
    // An array or a plain number is valid JSON and passes the parser, but it has no members to
    // sync by.
    if (!fetched.is_object()) {
        LOG_ERROR(LOGGER, "manifestFilejs is not valid object format from path: [{}] check the content!", path);
        return;
    }
    LOG_INFO(LOGGER, "Got valid json from manifest path: [{}]", path);
    LOG_INFO(LOGGER, "downloaded manifest Json: [{}]", logExcerpt(pretty(fetched)));
    ERROR_INFO_T syncError;
    store.compareMd5AndDownloadFile(fetched, syncError);
    LOG_ERROR(LOGGER, "After get config manifest, Parse and download file ERROR CODE: [{}], ERROR msg: [{}]", syncError.code,
              syncError.message);
}

// error_code 1: the session holds; keep the cookie, the manifest and the clock, then sync.
void handleAccepted(GlobalConfigs& store, const LoopServices& services, const backendHttps::Reply& reply, const json& response) {
    // Reset first, so the streak ends even when a later step of this function throws.
    gGetConfig5xxStreak = 0;
    // Throws when the member is missing, before the cookie, the file or the clock is touched; the
    // cycle catches and logs it.
    const json& manifest = response.at("manifest-data");

    // Gathered only for the trace line. Each level is tested for its type, since a throw here
    // would keep the cookie and manifest from being stored.
    std::string appJsonMd5 = "<none>";
    if (manifest.is_object()) {
        const auto files = manifest.find("files");
        if (files != manifest.end() && files->is_object()) {
            const auto appJson = files->find("app.json");
            if (appJson != files->end() && appJson->is_object()) {
                const auto md5 = appJson->find("md5");
                if (md5 != appJson->end()) {
                    appJsonMd5 = logExcerpt(md5->is_string() ? md5->get<std::string>() : compact(*md5));
                }
            }
        }
    }
    const bool hasTime = manifest.is_object() && manifest.contains("current_time");
    // Neither the token nor the cookie is ever logged, not even in part.
    LOG_INFO(LOGGER, "[POLICY-TRACE][FETCH] tokenSig=[..{}] cookieSig=[{}..] manifest.app.json.md5=[{}] current_time=[{}]", "", "",
             appJsonMd5, hasTime ? logExcerpt(compact(manifest.at("current_time"))) : std::string("<none>"));

    LOG_INFO(LOGGER, "After getCOnfig, Cookie: [{}]", "");
    store.updateCookies(reply.firstSetCookie);

    // The manifest is written before the clock is set, and a failed write leaves the clock alone.
    // The sync below runs in either case.
    if (saveManifest(manifest)) {
        services.updateTrustedClock(optionalText(manifest, "current_time"), optionalText(manifest, "timezone"));
    }

    // A failure from here on concerns the file sync only; the cookie, the manifest and the clock
    // have been dealt with and stay as they are.
    try {
        const json& type = manifest.at("type");
        // With type 1 the manifest itself lists the files to sync, with type 2 it points to
        // another manifest that does. Other values, including the text "1", sync nothing.
        if (type == 1) {
            ERROR_INFO_T syncError;
            store.compareMd5AndDownloadFile(manifest, syncError);
            LOG_INFO(LOGGER, "After get config, Parse and download file ERROR CODE: [{}], ERROR msg: [{}]", syncError.code,
                     syncError.message);
        } else if (type == 2) {
            syncFetchedManifest(store, services, manifest);
        }
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Manifest Json type download/parse failed!! ERROR: [{}]", e.what());
    }
}

}  // namespace

void GlobalConfigs::startGetConfigThread() {
    // The detached thread keeps using this store until it has seen the stop flag, so the store
    // must live at least that long.
    std::thread(&GlobalConfigs::getConfigThread, this).detach();
}

void GlobalConfigs::stopGetConfigThread() {
    // The flag is set before the sleep is cut short. In the other order the loop could wake, still
    // find the flag false and run one more cycle.
    fStop = true;
    getConfigStop_.request_stop();
}

void GlobalConfigs::getConfigThread() {
    const platform::AlternateSignalStack crashStack;
    const LoopServices& services = loopServices();
    const std::stop_token stop = getConfigStop_.get_token();
    while (!fStop) {
        // The wait comes first: the first cycle starts one interval after the thread. An interval
        // of 0 would spin.
        const unsigned seconds = std::max(1u, getJsonUpdateInterval());
        services.clock->sleepFor(std::chrono::seconds(seconds), stop);
        // The sleep also returns early on a stop request, so the flag is tested again before a
        // cycle is started.
        if (fStop) break;
        // Signed out, the loop just goes back to sleep: there is no certificate check and no
        // request until a sign-in sets the flag.
        if (!isLoginSuccess()) continue;
        // The cycle catches standard exceptions around its main steps; this outer pair covers the
        // rest, because an exception leaving the thread function would end the process.
        try {
            runGetConfigCycle();
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "Get config cycle failed: {}", e.what());
        } catch (...) {
            LOG_ERROR(LOGGER, "Get config cycle failed: unknown exception");
        }
        // A cycle parses the CA bundle for its HTTPS client and builds the telemetry; all of it is
        // freed by now, so its pages go back for the wait.
        platform::returnFreeMemory();
    }
}

void GlobalConfigs::runGetConfigCycle() {
    const LoopServices& services = loopServices();
    // Has its own handler because the certificate step is independent: whether it returns false or
    // throws, the get-config request still goes out.
    try {
        std::string error;
        if (!services.checkAndRenewCertificate(error)) {
            LOG_ERROR(LOGGER, "Client certificate check/renew failed! msg: [{}]", error);
        }
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Client certificate check/renew failed! msg: [{}]", e.what());
    }

    // Taken from the store once, so both the first attempt and the fallback of this cycle use the
    // same domain, port and address.
    const backendHttps::Backend backend{getServerDomain(), getServerPort(), getFallbackServerIp()};
    LOG_INFO(LOGGER, "data for server config: {} {} {} {} {}", backend.domain, backend.port, getServerIp(),
             backend.fallbackAddress, getApiConnectionTimeout());

    try {
        // The token and cookie are read after the certificate check, so a cookie that an enrolment
        // has just stored goes out with this request.
        const backendHttps::HeaderList headers = backendHttps::sessionHeaders(getAccessToken(), getCookies());
        json body = services.telemetryJson();
        // Setting a named member on an array or a text would throw, so telemetry of another shape
        // is replaced by an empty object and the request still carries the product facts.
        if (!body.is_object()) body = json::object();
        // Set after the telemetry, so these three values from the store replace members of the
        // same name in it.
        body["app_version"] = getAppVersion();
        body["os"] = getOs();
        body["os_version"] = getOsVersion();
        const std::string bodyText = compact(body);
        LOG_INFO(LOGGER, "-------------- Get config Api calling ---------------\nHeaders:[{}], Body: [{}]",
                 backendHttps::maskedHeaderLines(headers), logExcerpt(bodyText));

        const backendHttps::Reply reply = backendHttps::postWithFallback(backend, services.tls, getGetConfigApiPath(), headers,
                                                                         bodyText, "", kReplyLimits.maxBytes);
        // No answer says nothing about the session, so the sign-in and the 5xx streak stay as they
        // are and the next interval tries again.
        if (!reply.responded) return;

        // A reply past the caps is handled as one that is not JSON: nothing of it is used or saved.
        json response;
        std::string parseError;
        bool parsed = false;
        if (reply.bodyTooLarge) {
            parseError = "get-config reply is too large: more than " + std::to_string(kReplyLimits.maxBytes) +
                         " bytes, receiving stopped";
        } else {
            LOG_INFO(LOGGER, "Data fetched from get config: [{}]", logExcerpt(reply.body));
            parsed = boundedJson::parse(reply.body, kReplyLimits, "get-config reply", response, parseError);
        }
        if (!parsed) {
            LOG_ERROR(LOGGER, "json fetched from get config is Invalid! ErrorMsg: [{}]", parseError);
            varn::sentryRequestResult("getconfig", reply.status, "parse-error");
            // A 502 with an HTML error page lands here and counts toward the streak. Below 500 an
            // unreadable body is only logged and reported, and the session stays as it is.
            if (reply.status >= 500) applyServerErrorRule(*this, services, reply.status, true);
            return;
        }

        // A reply that is an array, or an object without the member, yields a null code. Unlike in
        // certificate enrolment, that is not accepted: null is not the number 1, so it is handled
        // as a refusal.
        const bool hasCode = response.is_object() && response.contains("error_code");
        const json code = hasCode ? response.at("error_code") : json();
        varn::sentryRequestResult("getconfig", reply.status, hasCode ? logExcerpt(compact(code)) : std::string("none"));
        // The number 1 accepts the reply whatever its HTTP status; the status matters only to the
        // refusal path.
        if (!(code.is_number() && code == 1)) {
            handleRefusal(*this, services, reply, code);
            return;
        }
        handleAccepted(*this, services, reply, response);
    } catch (const std::exception& e) {
        // Receives what the handlers throw, such as a missing "manifest-data" or a time member
        // that is not text. Steps already done in this cycle are not rolled back.
        LOG_ERROR(LOGGER, "EXCEPTION in Get config Api! [{}{}], ERROR: [{}]", getServerAddress(), getGetConfigApiPath(), e.what());
    }
}
