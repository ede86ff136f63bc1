#pragma once
// What the daemon does for each request of the tray app. The XPC endpoint calls these and
// replies with their results; the app request handlers implement them (tests inject fakes).
// Each may be called from several connection threads at once.

#include <string>

class DaemonRequestHandlers {
public:
    struct HardwareInfo {
        std::string hwId;
        std::string mac;
    };

    virtual ~DaemonRequestHandlers() = default;

    // installCAWithReply: `detail` starts empty; the handler fills it on failure.
    virtual bool handleInstallCA(std::string& detail) = 0;
    // reportIncidentWithPolicy:destination:reply:
    virtual bool handleReportIncident(const std::string& policy, const std::string& destination) = 0;
    // getHardwareInfoWithReply:
    virtual HardwareInfo handleGetHardwareInfo() = 0;
    // setAccessTokenWithToken:cookie:username:reply:
    virtual bool handleSetAccessToken(const std::string& token, const std::string& cookie,
                                      const std::string& username) = 0;
    // After the sign-in hand-over has been answered, whatever its result: resend the ITSM switch,
    // the secure-access switch and the policy document to the app, in that order.
    virtual void resendAppStateAfterSignIn() = 0;
    // setUninstallFlag:reply: (only ever with true, after the reply and a short delay)
    virtual bool handleSetUninstallFlag(bool flag) = 0;
    // flushDNSWithReply:
    virtual bool handleFlushDns() = 0;
    // getFdaStatusWithReply:
    virtual bool handleGetFdaStatus() = 0;
};
