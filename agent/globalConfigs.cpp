/*
 * Holds the agent's process-wide state: server settings, the login session, the published policy
 * document and the device modules. initGlobalConfigs loads server settings, clears the session,
 * then reads the policy and the saved session, and a file that can't be used is logged without
 * stopping the start. configMutex guards the server settings and session strings, which getters
 * hand out as copies. jsonConfigMutex guards the policy pointer together with its generation
 * number. Policy readers mostly avoid that lock: each thread keeps its last snapshot and compares
 * generations to see whether it is still current.
 */
#include "globalConfigs.h"

#include <limits>
#include <new>
#include <stdexcept>

#include "FileVaultManager.h"
#include "SessionTokenFile.h"
#include "coreUtility/JsonFile.h"
#include "coreUtility/ReleaseOnWorker.h"
#include "dc/ExceptionIndex.h"
#include "globalConfigs/PolicyShape.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

// Throws when the key is absent or its value is not a string, so one bad field makes parseJsonData
// fail as a whole.
std::string requiredText(const json& document, const char* key) { return document.at(key).get<std::string>(); }

// Stricter than the library's own conversion, which would take a boolean as 1, cut 2.5 to 2 and
// wrap numbers that do not fit.
std::int32_t requiredInt32(const json& document, const char* key) {
    const json& value = document.at(key);
    // True for signed and unsigned integers only, so true, 2.5 and even 443.0 are refused here.
    if (!value.is_number_integer()) {
        throw json::type_error::create(302, std::string("type must be an integer, but is ") + value.type_name(), &value);
    }
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // The unsigned case is compared as unsigned: read as int64, 18446744073709551615 would become
    // -1 and pass the range check. 2147483647 is the largest value accepted, 2147483648 is
    // refused.
    const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)
                                                 : value.get<std::int64_t>() >= kMin && value.get<std::int64_t>() <= kMax;
    if (!fits) throw json::out_of_range::create(406, std::string("value of ") + key + " is out of range", &value);
    return value.get<std::int32_t>();
}

// Names the session keys present without ever writing a value (nor any other key, which
// could hold anything).
std::string describeTokenKeys(const json& token) {
    // For a token with at, cookies and two unlisted keys the result is "at, cookies, 2 other
    // key(s)"; an empty object gives an empty string.
    std::string keys;
    std::size_t known = 0;
    for (const char* key : {"at", "cookies", "username"}) {
        if (!token.contains(key)) continue;
        if (known++ > 0) keys += ", ";
        keys += key;
    }
    if (token.size() > known) keys += (known > 0 ? ", " : "") + std::to_string(token.size() - known) + " other key(s)";
    return keys;
}

// Generations of published documents, unique across every store of the process.
std::atomic<std::uint64_t> lastGeneration{0};

// The first value handed out is 1, which leaves 0 free to mean "none yet" in CachedSnapshot.
// Relaxed order is enough for uniqueness; making a document visible to readers is the job of the
// release store in updateJsonConfig.
std::uint64_t nextGeneration() { return lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1; }

// Stands in until a policy is published, so readers get an empty object and never a null pointer.
const std::shared_ptr<const json>& emptyDocument() {
    static const std::shared_ptr<const json> kEmpty = std::make_shared<const json>(json::object());
    return kEmpty;
}

// The calling thread's last snapshot, from whichever store it read last.
struct CachedSnapshot {
    std::uint64_t generation = 0;  // 0: none yet
    std::shared_ptr<const json> document;
};

// One slot per thread is enough even with several stores: generations are never reused, so a
// snapshot from another store cannot match. The slot keeps its document alive until this thread
// reads a newer one or ends.
thread_local CachedSnapshot cachedSnapshot;

}  // namespace

// Throws on any failure and never returns partly filled data; the caller must catch.
serverData parseJsonData(const std::string& path) {
    // Through the bounded reader: a folder or a pipe counts as a missing file, and no error
    // quotes the content.
    json document;
    coreUtility::JsonFileFailure failure;
    if (!coreUtility::parseJsonFile(path, document, failure)) {
        if (failure.step == coreUtility::JsonFileFailure::Step::Open) {
            throw std::runtime_error("Failed to open file [" + path + "]: " + failure.detail);
        }
        throw std::runtime_error("Failed to parse file [" + path + "]: " + failure.detail);
    }

    serverData data;
    data.server_address = requiredText(document, "server_address");
    data.server_ip = requiredText(document, "server_ip");
    data.app_version = requiredText(document, "app_version");
    data.os = requiredText(document, "os");
    data.os_version = requiredText(document, "os_version");
    data.fallback_server_ip = requiredText(document, "fallback_server_ip");
    data.server_port = requiredInt32(document, "server_port");
    data.server_domain = requiredText(document, "server_domain");
    data.api_connection_timeout = requiredInt32(document, "api_connection_timeout");
    // The only optional key. The default applies only when the key is absent; a value of another
    // type, null included, still throws.
    data.environment = document.value("environment", std::string("production"));

    LOG_INFO(LOGGER, "{} {} {} {} {} {} env={}", data.server_address, data.server_ip, data.app_version, data.os,
             data.os_version, data.fallback_server_ip, data.environment);
    return data;
}

// The instance is created on first use, which the language makes thread-safe, and is never deleted
// here, so its destructor does not run at process exit.
GlobalConfigs* GlobalConfigs::getInstance() {
    static GlobalConfigs* const instance = new GlobalConfigs();
    return instance;
}

GlobalConfigs::GlobalConfigs() : GlobalConfigs(*coreUtility::CommandHandler::getInstance()) {}

// Only the queue's address is kept, so the queue must outlive this object. The generation starts
// above 0, otherwise a thread with an empty cache would match it and be given a null document.
GlobalConfigs::GlobalConfigs(coreUtility::CommandHandler& commandQueue)
    : commands(&commandQueue), jsonConfigGeneration(nextGeneration()) {}

GlobalConfigs::~GlobalConfigs() {
    fStop = true;
    g_fileVaultManager->shutdown();
}

// Returns true even when a file is missing or refused; each loader logs its own failure. The
// session must be cleared before restoreSession runs, or the restored login would be wiped.
bool GlobalConfigs::initGlobalConfigs() {
    loadServerConfig();

    fStop = false;
    jsonUpdateInterval = 10;
    {
        std::unique_lock lock(configMutex);
        accessToken.clear();
        cookies.clear();
    }
    fLoginsuccess = false;

    loadPolicyDocument();
    restoreSession();

    LOG_INFO(LOGGER, "Valid AppProtection flag from token existence: [{}]", "");
    return true;
}

void GlobalConfigs::loadServerConfig() {
    try {
        // Nothing is applied until the whole file has parsed.
        serverData data = parseJsonData(zeph::paths::resolve(zeph::paths::kServerConfigJson));
        // Taken only after reading and parsing, so getters do not wait on file access. When
        // parsing throws, this line is not reached and the previous settings stay in force.
        std::unique_lock lock(configMutex);
        server = std::move(data);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Error: {}", e.what());
    } catch (...) {
        LOG_ERROR(LOGGER, "Error: {}", "unknown exception");
    }
}

// A document that is missing, unreadable, not an object or wrongly typed leaves the current policy
// as it was, and APP_START is not queued.
void GlobalConfigs::loadPolicyDocument() {
    const std::string fileName = "app.json";
    const std::string path = zeph::paths::resolve(zeph::paths::kAppJson);
    json document;
    coreUtility::JsonFileFailure failure;
    if (!coreUtility::parseJsonFile(path, document, failure)) {
        LOG_INFO(LOGGER, "Couldn't get str from path: [{}]", fileName);
        // No policy yet is the normal first start; anything else at the path is a fault.
        if (!failure.missing) LOG_ERROR(LOGGER, "Couldn't read [{}]: {}", path, failure.detail);
        return;
    }
    if (!document.is_object()) {
        LOG_INFO(LOGGER, "Couldn't get valid json str from path: [{}]", fileName);
        return;
    }
    if (const auto mistyped = policyShape::firstMistypedMember(document)) {
        LOG_ERROR(LOGGER, "{}: policy refused, wrong type at {}", path, *mistyped);
        return;
    }
    // Published before the command is queued, so whoever takes APP_START from the queue can
    // already read this policy.
    updateJsonConfig(document);
    commands->addCommand(APP_START);
}

// Marks the user as logged in only when the file holds a non-empty access token and non-empty
// cookies, both strings; otherwise the session stays as initGlobalConfigs cleared it.
void GlobalConfigs::restoreSession() {
    const std::string path = zeph::paths::resolve(zeph::paths::kTokenJson);
    sessionTokenFile::tightenPermissions(path);

    json token;
    std::string reason;
    const sessionTokenFile::ReadFailure failure = sessionTokenFile::read(path, token, reason);
    if (failure != sessionTokenFile::ReadFailure::None) {
        LOG_ERROR(LOGGER, "Couldn't get token str from path: [{}]", path);
        if (failure != sessionTokenFile::ReadFailure::Missing) LOG_ERROR(LOGGER, "token.json unusable: {}", reason);
        return;
    }
    if (!token.is_object()) {
        LOG_ERROR(LOGGER, "Couldn't get valid token json str from path: [{}]", path);
        return;
    }
    LOG_INFO(LOGGER, "Got valid token json from json file: [{}]", describeTokenKeys(token));

    try {
        const auto at = token.find("at");
        const auto cookie = token.find("cookies");
        if (at == token.end() || cookie == token.end() || !at->is_string() || !cookie->is_string()) return;
        // These references point into token, which must stay alive and unchanged until the two
        // update calls below have copied the text.
        const auto& accessTokenText = at->get_ref<const std::string&>();
        const auto& cookieText = cookie->get_ref<const std::string&>();
        if (accessTokenText.empty() || cookieText.empty()) {
            LOG_INFO(LOGGER, "token.json present but token/cookies empty \xE2\x80\x94 waiting for frontend login");
            return;
        }
        // The login flag is raised last, after the token, cookies and user name are stored. Each
        // update locks on its own, so a reader in between can see the new token with the old
        // cookies; the flag is what marks the set as complete. A missing user name does not
        // prevent the login.
        updateAccessToken(accessTokenText);
        updateCookies(cookieText);
        const auto user = token.find("username");
        if (user != token.end() && user->is_string()) updateUserName(user->get<std::string>());
        updateLoginSuccess(true);
        LOG_INFO(LOGGER,
                 "Restored session from token.json (fLoginsuccess=true) \xE2\x80\x94 get-config resumes without a fresh "
                 "login");
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "ERROR: Getting tokens from json file! msg: [{}]", e.what());
    }
}

// Stores the new module twice, in its typed member and in dcModules, so both share ownership.
// Failures derived from std::exception become false plus a text in error; bad_alloc is caught
// first because it derives from std::exception too.
template <typename Module>
bool GlobalConfigs::addDcModule(std::shared_ptr<Module>& holder, const std::function<std::shared_ptr<Module>()>& make,
                                const char* failureName, std::string& error) {
    try {
        holder = make();
        dcModules.push_back(holder);
        return true;
    } catch (const std::bad_alloc& e) {
        error = std::string("Failed to allocate memory for ") + failureName + ": Error: " + e.what();
    } catch (const std::exception& e) {
        error = std::string("Failed to add ") + failureName + " to list: Error: " + e.what();
    }
    return false;
}

bool GlobalConfigs::initDcModulesWithSmartPtr(std::string& error) { return initDcModulesWithSmartPtr(error, DcModuleFactory{}); }

bool GlobalConfigs::initDcModulesWithSmartPtr(std::string& error, const DcModuleFactory& factory) {
    // The && chain stops at the first failure, so error describes that module alone. Modules made
    // earlier remain: if webCam fails, the four before it are still in dcModules.
    const bool created = addDcModule(networkShareDc, factory.networkShare, "NetworkShareSvc", error) &&
                         addDcModule(ethernetWifiDc, factory.ethernetWifi, "WifiSvc", error) &&
                         addDcModule(printerDc, factory.printer, "PrinterSvc", error) &&
                         addDcModule(portableDeviceDc, factory.portableDevice, "Portable", error) &&
                         addDcModule(webCamDc, factory.webCam, "Webcam", error) &&
                         addDcModule(airdropDc, factory.airdrop, "AirDrop", error) &&
                         addDcModule(bluetoothDc, factory.bluetooth, "BluetoothDevDc", error) &&
                         addDcModule(usbStorageDc, factory.usbStorage, "UsbPort", error);
    if (!created) return false;
    LOG_INFO(LOGGER, "Dc module total entries: [{}]", dcModules.size());
    return true;
}

void GlobalConfigs::print() {
    for (const auto& module : dcModules) {
        // A factory may return an empty pointer without throwing, and addDcModule stores it all
        // the same.
        if (module) module->printGlobalAction();
    }
}

std::shared_ptr<const json> GlobalConfigs::getJsonConfigRef() const {
    CachedSnapshot& cached = cachedSnapshot;
    // Fast path without a lock. The acquire load pairs with the release store in updateJsonConfig.
    // With generation 5 cached and 6 published, the next call misses once, refreshes the slot, and
    // later calls hit again.
    if (cached.generation == jsonConfigGeneration.load(std::memory_order_acquire)) return cached.document;

    std::shared_ptr<const json> document;
    std::uint64_t generation = 0;
    {
        // Pointer and generation are read under one lock so that they belong together. An old
        // document cached under a new generation would be served to this thread until the next
        // publication.
        std::lock_guard lock(jsonConfigMutex);
        document = jsonConfig ? jsonConfig : emptyDocument();
        generation = jsonConfigGeneration.load(std::memory_order_relaxed);
    }
    try {
        // Held through a reference count of this thread's own, so that handing out copies does not
        // bounce one counter between every reader's cache.
        auto holder = std::make_shared<const std::shared_ptr<const json>>(document);
        // This aliasing pointer points at the document but counts references on holder, which in
        // turn owns one reference to the document. Only the make_shared above can throw, so a
        // failed allocation leaves the old slot intact and the next call tries again.
        cached.document = std::shared_ptr<const json>(holder, holder->get());
        cached.generation = generation;
    } catch (const std::bad_alloc&) {
        return document;  // uncached this time
    }
    return cached.document;
}

// Copies the whole document, which the caller may then change freely; getJsonConfigRef avoids that
// cost for code that only reads.
json GlobalConfigs::getJsonConfig() const { return *getJsonConfigRef(); }

nlohmann::json processPolicyDocument() { return GlobalConfigs::getInstance()->getJsonConfig(); }

// Works on its own copy of doc, so later changes by the caller do not reach readers. Documents
// already handed out stay valid and unchanged, since publishing replaces the pointer and not the
// content.
void GlobalConfigs::updateJsonConfig(const json& doc) {
    // Released on a worker, a slice at a time: the last holder of a replaced document is often a
    // thread answering an authorisation, which must not spend the release's time nor wait on it.
    std::shared_ptr<const json> published =
        coreUtility::sharedReleasedOnWorkerInSlices<&coreUtility::emptyJsonInSlices>(std::make_unique<json>(doc));
    // Device decisions on this document use its exception lists compiled once, here.
    qorv::dc_evaluator::publishDevicePolicy(published);
    {
        // The swap and the new generation share one critical section, which is what lets
        // getJsonConfigRef read a matching pair. The lock ends before `published` goes out of
        // scope, so the old document is not let go under the mutex.
        std::lock_guard lock(jsonConfigMutex);
        jsonConfig.swap(published);
        jsonConfigGeneration.store(nextGeneration(), std::memory_order_release);
    }
    // `published` now holds the previous document; whoever holds it last, the worker frees it.
}

namespace {

// The returned copy is made before the lock is released, so a later update cannot change the
// caller's string. The caller must not already hold the mutex, which is not recursive.
std::string readShared(std::shared_mutex& mutex, const std::string& member) {
    std::shared_lock lock(mutex);
    return member;
}

void writeExclusive(std::shared_mutex& mutex, std::string& member, const std::string& value) {
    std::unique_lock lock(mutex);
    member = value;
}

}  // namespace

// Each getter locks separately, so a token and cookies fetched by two calls may come from
// different logins.
std::string GlobalConfigs::getAccessToken() const { return readShared(configMutex, accessToken); }
void GlobalConfigs::updateAccessToken(const std::string& token) { writeExclusive(configMutex, accessToken, token); }
std::string GlobalConfigs::getCookies() const { return readShared(configMutex, cookies); }
void GlobalConfigs::updateCookies(const std::string& value) { writeExclusive(configMutex, cookies, value); }
std::string GlobalConfigs::getUserName() const { return readShared(configMutex, userName); }
void GlobalConfigs::updateUserName(const std::string& value) { writeExclusive(configMutex, userName, value); }

std::string GlobalConfigs::getServerAddress() const { return readShared(configMutex, server.server_address); }
std::string GlobalConfigs::getServerIp() const { return readShared(configMutex, server.server_ip); }
std::string GlobalConfigs::getServerDomain() const { return readShared(configMutex, server.server_domain); }
std::string GlobalConfigs::getFallbackServerIp() const { return readShared(configMutex, server.fallback_server_ip); }
// Takes the lock itself because readShared handles strings only; without it, the read could
// collide with loadServerConfig replacing the whole struct.
std::int32_t GlobalConfigs::getServerPort() const {
    std::shared_lock lock(configMutex);
    return server.server_port;
}
std::int32_t GlobalConfigs::getApiConnectionTimeout() const {
    std::shared_lock lock(configMutex);
    return server.api_connection_timeout;
}
std::string GlobalConfigs::getAppVersion() const { return readShared(configMutex, server.app_version); }
std::string GlobalConfigs::getOs() const { return readShared(configMutex, server.os); }
std::string GlobalConfigs::getOsVersion() const { return readShared(configMutex, server.os_version); }
std::string GlobalConfigs::getEnv() const { return readShared(configMutex, server.environment); }

// These paths are constants and depend on no loaded setting, so no lock is needed and they can be
// used before initGlobalConfigs.
std::string GlobalConfigs::getGetConfigApiPath() const { return "/zephapp/get-config"; }
std::string GlobalConfigs::getAppListApiPath() const { return "/zephapp/endpoint/installed-apps"; }
std::string GlobalConfigs::getEnrollCertApiPath() const { return "/zephapp/enroll-certificate"; }
