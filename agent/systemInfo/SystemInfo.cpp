/*
 * Builds the machine's identity from the first line of a key file, the hardware id and the
 * computer name, and keeps it for the whole process. initSystemInfo gathers all parts first and
 * then stores them under one exclusive lock, so a reader sees no half-filled identity from it. The
 * getters and updaters go through get and update, which take the same lock for a single field. Two
 * getters called in a row may therefore straddle a change.
 */
#include "systemInfo/SystemInfo.h"

#include <sys/stat.h>

#include <mutex>

#include "coreUtility/JsonFile.h"
#include "hwinfo/HwInfo.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "userinfo/UserInfo.h"
#include "varn/ErrorReporting.h"

namespace {

constexpr const char* kTag = "EDR";
// A key is one short line; anything this large is not a key file.
constexpr std::size_t kKeyFileMaxBytes = 64 * 1024;

// A fixed set that does not depend on the locale and takes any char value, unlike isspace, which
// is undefined for negative ones.
bool isKeyWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

SystemInfo& SystemInfo::getInstance() {
    static SystemInfo instance;
    return instance;
}

// The computer name is passed as a function, so it is asked for at each initSystemInfo and not
// once at construction.
SystemInfo::SystemInfo()
    : SystemInfo(zeph::paths::resolve(zeph::paths::kEnrolmentKeyFile), HwInfo::getInstance(),
                 [] { return UserInfo::getInstance().getComputerName(); }) {}

SystemInfo::SystemInfo(std::string keyFilePath, const HwInfo& hardware, std::function<std::string()> computerName)
    : keyFilePath_(std::move(keyFilePath)), hardware_(hardware), computerName_(std::move(computerName)) {}

// Takes the part before the first underscore of the first line: "acme_12_x" followed by a line
// break gives "acme". `orgId` is written only on success; on failure `error` says why.
bool SystemInfo::extractOrgId(const std::string& path, std::string& orgId, std::string& error) {
    try {
        struct stat facts {};
        if (::stat(path.c_str(), &facts) != 0) {
            error = "Key file does not exist: " + path;
            return false;
        }
        if (!S_ISREG(facts.st_mode)) {
            error = "Key path is not a regular file: " + path;
            return false;
        }
        std::string content;
        std::string why;
        if (!coreUtility::readRegularFile(path, kKeyFileMaxBytes, content, why)) {
            // The reader's message is matched by its beginning, so a change to its "too large"
            // wording would turn this case into the general open failure.
            error = why.rfind("too large", 0) == 0 ? "Key file is too large" : "Failed to open file: " + path;
            return false;
        }
        // Without a newline, find gives npos and substr takes the whole content. Trailing white
        // space goes before the checks, which also removes the carriage return of a CRLF file. A
        // file that starts with an empty line counts as empty, whatever follows.
        std::string line = content.substr(0, content.find('\n'));
        while (!line.empty() && isKeyWhiteSpace(line.back())) line.pop_back();
        if (line.empty()) {
            error = "Key file is empty";
            return false;
        }
        const std::size_t underscore = line.find('_');
        // Both sides of the underscore must be non-empty: "acme", "_12" and "acme_" are all
        // refused.
        if (underscore == std::string::npos || underscore == 0 || underscore == line.size() - 1) {
            error = "Invalid key format inside file";
            return false;
        }
        orgId = line.substr(0, underscore);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// May be called again: a failure reported before the lock is taken leaves the earlier identity in
// place.
bool SystemInfo::initSystemInfo(std::string& error) {
    try {
        LOG_INFO(LOGGER, "[Tag: {}] SystemInfo: bootstrapping identity from key file", kTag);
        std::string org;
        if (!extractOrgId(keyFilePath_, org, error)) {
            LOG_ERROR(LOGGER, "[Tag: {}] SystemInfo: failed to extract key info: {}", kTag, error);
            return false;
        }
        const std::string hardwareId = hardware_.getHwUniqueId();
        // An empty std::function would throw when called, so it is tested first. An empty host
        // name is accepted, unlike an empty hardware id.
        const std::string host = computerName_ ? computerName_() : std::string();
        if (hardwareId.empty()) {
            error = "Hardware unique id is empty";
            LOG_ERROR(LOGGER, "[Tag: {}] SystemInfo: {}", kTag, error);
            return false;
        }
        // Org "acme" and hardware id "H1" give "acme-H1". The value is stored, not derived on
        // reading, so a later updateOrgId does not change it.
        std::string agent = org + "-" + hardwareId;
        {
            // Taken only for the assignments; the file, hardware and name lookups above run
            // without blocking readers.
            std::unique_lock lock(lock_);
            orgId = org;
            userId = hardwareId;
            hostname = host;
            endpoint = hardwareId;
            agentUid = agent;
        }
        // Called after the lock is released, and like the log line below it uses the local copies,
        // so neither holds up readers.
        varn::sentrySetOrgId(org);
        LOG_INFO(LOGGER, "[Tag: {}] SystemInfo: identity ready (orgId={}, agentUid={}, hostname={})", kTag, org,
                 agent, host);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        LOG_ERROR(LOGGER, "[Tag: {}] SystemInfo: exception during initialization: {}", kTag, error);
        return false;
    }
}

// The pointer to member picks the field, so all getters share one locking path. The result is
// copied while the lock is held; a reference would let the caller read during an update.
std::string SystemInfo::get(const std::string SystemInfo::*field) const {
    std::shared_lock lock(lock_);
    return this->*field;
}

// Changes one field and nothing else: values built from it or equal to it at start, such as userId
// and endpoint, keep what they had.
void SystemInfo::update(std::string SystemInfo::*field, const std::string& value) {
    std::unique_lock lock(lock_);
    this->*field = value;
}

std::string SystemInfo::getOrgId() const { return get(&SystemInfo::orgId); }
std::string SystemInfo::getAgentUid() const { return get(&SystemInfo::agentUid); }
std::string SystemInfo::getUserId() const { return get(&SystemInfo::userId); }
std::string SystemInfo::getHostname() const { return get(&SystemInfo::hostname); }
std::string SystemInfo::getEndpoint() const { return get(&SystemInfo::endpoint); }
void SystemInfo::updateOrgId(const std::string& value) { update(&SystemInfo::orgId, value); }
void SystemInfo::updateAgentUid(const std::string& value) { update(&SystemInfo::agentUid, value); }
void SystemInfo::updateUserId(const std::string& value) { update(&SystemInfo::userId, value); }
void SystemInfo::updateHostname(const std::string& value) { update(&SystemInfo::hostname, value); }
void SystemInfo::updateEndpoint(const std::string& value) { update(&SystemInfo::endpoint, value); }
