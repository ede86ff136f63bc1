#pragma once
// The app's single owner of secure access: remembers the organisation's switch, whether secure
// access is enabled in this run and whether the user stopped it; after a sign-in it waits for
// the tunnel's system extension and VPN configuration (every 2 s, at most 5 min each), starts
// the tunnel service and a ticker that reconnects the tunnel while it is down; it carries out
// the user's Connect and tears down at sign-out and exit. Everything runs on the main loop; the
// ticker only sends it messages.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/controller/ztna_controller.h"
#include "app/controller/ztna_rules.h"
#include "app/model/observable.h"
#include "app/process/ticker.h"
#include "app/service/vpn_service.h"

class AppLogger;
class GlobalData;

class VPNManager {
public:
    static constexpr std::chrono::seconds kWaitPoll{2};
    static constexpr std::chrono::seconds kWaitLimit{300};

    // The permission checks the start waits for.
    using AsyncCheck = std::function<void(std::function<void(bool)>)>;
    struct Checks {
        // Each answers through its callback, possibly later.
        AsyncCheck systemExtensionEnabled;
        AsyncCheck vpnConfigured;
    };

    static VPNManager& instance();
    VPNManager(AppLogger& logger, GlobalData& identity, TunnelService& service, ZTNAController& controller, Checks checks);
    ~VPNManager();
    VPNManager(const VPNManager&) = delete;
    VPNManager& operator=(const VPNManager&) = delete;

    // After a sign-in: the waits, the service's start, then the ticker.
    void initialize();
    void noteOrgFeature(const QString& word);
    void enable();
    void disable();
    bool isEnable() const { return enabled_.value(); }
    // The shell's Connect and Try again.
    void userConnect();
    void noteStopEvent(ZtnaStopEvent event);
    // Sign-in failure or stop, and the app's orderly shutdown; keeps the switch and the stop.
    void dispose();

    // "0 B" below 1, else two decimals and the unit ("1.50 KB"), at most TB.
    static QString formatBytes(double bytes);

    Observable<bool>& enabled() { return enabled_; }
    Observable<bool>& userStopped() { return userStopped_; }
    Observable<std::optional<QString>>& orgFeature() { return orgFeature_; }
    Observable<QString>& status() { return status_; }
    ZTNAController& controller() { return controller_; }
    bool initialized() const { return initialized_; }
    bool ticking() const { return ticker_ != nullptr; }
    bool waiting() const { return waitTimer_ != nullptr; }
    const QString& downloadText() const { return downloadText_; }
    const QString& uploadText() const { return uploadText_; }

private:
    std::optional<QString> account() const;
    // Asks `check` now and every kWaitPoll until it answers true or kWaitLimit passed, then `next`.
    void waitFor(AsyncCheck check, const QString& timeoutLine, std::function<void()> next);
    void startService();
    void startTicker();
    void onMainPort(const PortMessage& message, unsigned generation);
    void onTick(const QString& text);
    void onStatus(const QString& word);
    void onStats(const TrafficStats& stats);
    void connectNow();

    AppLogger& logger_;
    GlobalData& identity_;
    TunnelService& service_;
    ZTNAController& controller_;
    Checks checks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Observable<std::optional<QString>> orgFeature_{std::nullopt};
    Observable<bool> enabled_{false};
    Observable<bool> userStopped_{false};
    Observable<QString> status_{QStringLiteral("Disconnected")};
    std::optional<QString> stoppedAccount_;
    bool initialized_ = false;
    unsigned startGeneration_ = 0;  // a dispose or a new start ends the waits of an older one
    std::unique_ptr<PeriodicTimer> waitTimer_;
    std::unique_ptr<Ticker> ticker_;
    unsigned portGeneration_ = 0;  // messages to closed ports carry an older one
    bool workerAsked_ = false;
    Broadcast<QString>::Subscription statusSubscription_;
    Broadcast<TrafficStats>::Subscription statsSubscription_;
    bool subscribed_ = false;
    QString downloadText_ = QStringLiteral("0");
    QString uploadText_ = QStringLiteral("0");
};
