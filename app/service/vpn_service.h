#pragma once
// The app's side of the secure-access tunnel: asks the backend for the device's tunnel address
// and keys, writes the WireGuard configuration text, starts, restarts and stops the host's
// tunnel client, names its stages, reads its traffic counters, and starts or stops the
// tunnel's companions (gateway web socket, DNS flush, the dormant preventer).
//
// The configuration text and the keys go to the tunnel client only: never to a log line, a
// file or an error report. A value of the allocation holding a control character is refused,
// since a line feed would add directives to the configuration.
//
// One connect at a time: a connect asked for while another waits for its allocation starts
// none. All on the main loop.

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "app/controller/controller_registry.h"
#include "app/model/observable.h"
#include "app/model/ztna_response.h"
#include "app/native/tunnel_provider.h"
#include "app/process/one_shot_timer.h"
#include "app/process/tick_source.h"

class AppLogger;
class GlobalData;

// Traffic counters as decimal texts: {"download", "upload"}.
using TrafficStats = QMap<QString, QString>;

// What the secure-access manager drives.
class TunnelService {
public:
    virtual ~TunnelService() = default;
    virtual void initialize() = 0;
    // `done` runs once the connect has started the tunnel or failed.
    virtual void connect(std::function<void()> done = {}) = 0;
    virtual void disconnect() = 0;
    virtual Broadcast<QString>& vpnStatusStream() = 0;
    virtual Broadcast<TrafficStats>& vpnStatsStream() = 0;
};

class VpnService : public TunnelService, public Controller {
public:
    static constexpr const char* kBundleId = "com.varn.tunnel.Extension";
    static constexpr const char* kTunnelName = "varn";

    // Where the service reaches beyond itself; the process's by default, tests replace parts.
    struct Wiring {
        QString ipamUrl;  // Constants::ipamURL()
        // The kept session, sent with the allocation request (as the daemon's backend calls do).
        std::function<std::optional<std::pair<QString, QString>>()> session;  // access token, cookies
        std::function<void()> webSocketInitState;
        std::function<void()> webSocketDispose;
        std::function<void()> flushDnsStart;
        std::function<void()> flushDnsDispose;
        std::function<void()> preventZtnaDispose;
    };
    static Wiring processWiring();

    static VpnService& instance();
    VpnService(AppLogger& logger, GlobalData& identity, Wiring wiring);
    ~VpnService() override;
    VpnService(const VpnService&) = delete;
    VpnService& operator=(const VpnService&) = delete;

    void initialize() override;
    void connect(std::function<void()> done = {}) override;
    // Restarts the tunnel with the last allocation; without one, a full connect.
    void reConnect(std::function<void()> done = {});
    void disconnect() override;

    // The allocation for the ids, or none when the answer holds none; `error` set on failure.
    using AllocationDone = std::function<void(std::optional<ZtnaResponse> allocation, std::optional<QString> error)>;
    void fetchIpamData(const QString& hardwareId, long long organisationId, long long userId, AllocationDone done);
    // {"hw_id", "mac"} of the signed-in identity (present ones only).
    QVariantMap loadHardwareId();

    Broadcast<QString>& vpnStatusStream() override { return statusStream_; }
    Broadcast<TrafficStats>& vpnStatsStream() override { return statsStream_; }

    // The stage's status word ("Exiting" for exiting and any stage after it).
    static QString stageWord(TunnelStage stage);
    // The WireGuard configuration text of an allocation ("null" for a missing value).
    static QString configurationText(const Config& config);

    const QString& status() const { return status_; }
    const QString& downloadBytes() const { return downloadBytes_; }
    const QString& uploadBytes() const { return uploadBytes_; }
    const std::optional<ZtnaResponse>& allocation() const { return allocation_; }
    const std::optional<QString>& wgConfig() const { return wgConfig_; }
    bool statsReaderRunning() const { return statsTimer_ != nullptr; }
    bool connectInFlight() const { return connectInFlight_; }

private:
    void subscribeToStages();
    void onStage(TunnelStage stage);
    void allocated(const std::optional<ZtnaResponse>& allocation);
    void startTunnel();
    void connectFailed(const QString& error);
    void startStatsReader();
    void readStats();
    bool hasUsableAllocation() const;
    void runStep(const char* failureLine, const std::function<void()>& step);

    AppLogger& logger_;
    GlobalData& identity_;
    Wiring wiring_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // callbacks check it
    QString status_ = QStringLiteral("Disconnected");
    std::unique_ptr<PeriodicTimer> statsTimer_;
    OneShotTimer restartDelay_;
    QString downloadBytes_ = QStringLiteral("0");
    QString uploadBytes_ = QStringLiteral("0");
    std::optional<ZtnaResponse> allocation_;
    std::optional<QString> wgConfig_;
    bool connectInFlight_ = false;
    Broadcast<QString> statusStream_;
    Broadcast<TrafficStats> statsStream_;
};
