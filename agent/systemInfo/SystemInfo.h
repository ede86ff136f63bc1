#pragma once
// The identity the EDR channel carries in every event header and in the control stream's
// greeting: organisation id (from the enrolment key file), agent uid, user id, host name and
// endpoint. Empty until the first successful initSystemInfo; a later failed one keeps the old
// identity. Readers see either the whole old identity or the whole new one.

#include <functional>
#include <shared_mutex>
#include <string>

class HwInfo;

class SystemInfo {
public:
    static SystemInfo& getInstance();

    // The daemon's: the enrolment key under the path root, this machine's hardware id and the
    // computer name of UserInfo.
    SystemInfo();
    // For tests: any key file, hardware identity and computer name.
    SystemInfo(std::string keyFilePath, const HwInfo& hardware, std::function<std::string()> computerName);

    bool initSystemInfo(std::string& error);
    static bool extractOrgId(const std::string& path, std::string& orgId, std::string& error);

    std::string getOrgId() const;
    std::string getAgentUid() const;
    std::string getUserId() const;
    std::string getHostname() const;
    std::string getEndpoint() const;

    void updateOrgId(const std::string& value);
    void updateAgentUid(const std::string& value);
    void updateUserId(const std::string& value);
    void updateHostname(const std::string& value);
    void updateEndpoint(const std::string& value);

    const std::string& keyFilePath() const { return keyFilePath_; }

private:
    std::string get(const std::string SystemInfo::*field) const;
    void update(std::string SystemInfo::*field, const std::string& value);

    mutable std::shared_mutex lock_;
    std::string orgId;
    std::string userId;
    std::string agentUid;
    std::string hostname;
    std::string endpoint;
    const std::string keyFilePath_;
    const HwInfo& hardware_;
    const std::function<std::string()> computerName_;
};
