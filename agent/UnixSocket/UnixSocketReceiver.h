#pragma once
// The daemon's side of every request of the tray app: the sign-in hand-over, the root
// certificate, an incident the app noticed, the hardware identity, the uninstall, the DNS flush
// and the Full Disk Access probe. The XPC endpoint calls these handlers; the Full Disk Access
// monitor calls the probe.
//
// The class also keeps the older transport for the same requests: a loop that fetches one JSON
// message at a time from the local socket of the sender library and dispatches it by its command
// word. Nothing in the daemon starts that loop.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "UnixSocket/DaemonRequestHandlers.h"
#include "platform/clock/Clock.h"
#include "platform/xpc/PeerCheck.h"

class GlobalConfigs;
class notifier;

class UnixSocketReceiver final : public DaemonRequestHandlers {
public:
    struct Dependencies {
        GlobalConfigs* configs = nullptr;  // default: the process-wide store
        notifier* reports = nullptr;       // default: the process-wide notifier, built on first use
        std::function<bool()> isSipDisabled;
        std::function<HardwareInfo()> hardwareInfo;
        // 0 when the path opened read-only, else the error number of the failed open.
        std::function<int(const std::string& path)> openReadOnly;
        std::function<void(const std::string& reason)> uninstallTeardown;
        // The only owner the root certificate and its folders may have.
        uid_t trustedOwner = 0;
        // Who may be at the other end of the legacy socket.
        std::function<platform::xpc::PeerPolicy()> legacyPeerPolicy;
        platform::Clock* clock = nullptr;  // the legacy loop's pause; must outlive the receiver
    };

    // The process-wide receiver on the daemon's store, notifier, tools and paths; never destroyed.
    static UnixSocketReceiver& getInstance();
    // The same instance as the XPC service holds its handlers.
    static std::shared_ptr<DaemonRequestHandlers> sharedHandlers();

    UnixSocketReceiver();
    explicit UnixSocketReceiver(Dependencies dependencies);
    UnixSocketReceiver(const UnixSocketReceiver&) = delete;
    UnixSocketReceiver& operator=(const UnixSocketReceiver&) = delete;

    // --- the app's requests --------------------------------------------------------------------
    // False, with nothing stored, when any of the three is empty; otherwise the session is
    // updated in memory and in token.json and the daemon counts as signed in.
    bool handleSetAccessToken(const std::string& token, const std::string& cookie,
                              const std::string& username) override;
    // Sets `at`, `cookies` and `username` in the JSON object of the file at `path`, keeping its
    // other keys; the file is replaced whole, owner-only.
    void updateAccessTokenAndCookies(const std::string& path, const std::string& token, const std::string& cookie,
                                     const std::string& username);
    void resendAppStateAfterSignIn() override;
    // Installs and trusts the organisation's root certificate unless it is trusted already; on
    // failure `detail` names why ("cert-not-found", "cert-unsafe-location",
    // "add-trusted-cert-failed").
    bool handleInstallCA(std::string& detail) override;
    // Stores the incident and queues it for upload; always true.
    bool handleReportIncident(const std::string& policy, const std::string& destination) override;
    HardwareInfo handleGetHardwareInfo() override;
    // False for false. For true: runs the uninstall teardown, which ends the process when it
    // starts the uninstall; true when it came back.
    bool handleSetUninstallFlag(bool flag) override;
    bool handleFlushDns() override;
    // True when the daemon has Full Disk Access (or needs none: System Integrity Protection off).
    bool handleGetFdaStatus() override;

    // --- the legacy socket (nothing starts it) ---------------------------------------------------
    bool startThreadForReceiving();
    // For ever: receive, dispatch, pause 1 s.
    [[noreturn]] void getDataFromGUI();
    // One message from the sender's socket, or the empty text.
    std::string receiveMessage();
    // Dispatches one received message by its command word.
    void handleLegacyMessage(const std::string& text);

private:
    GlobalConfigs& configs() const;
    notifier& reports() const;

    Dependencies dependencies_;
    std::mutex tokenFileMutex_;  // serialises the read-modify-write of token.json
};
