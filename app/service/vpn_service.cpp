/*
 * Runs the VPN tunnel: it requests an allocation from the IPAM address, builds the configuration
 * text from it and starts the tunnel through the provider. `connect` leads through `fetchIpamData`
 * to `allocated` and `startTunnel`. The provider then reports stages to `onStage`, which on a
 * connected tunnel brings up the web socket, the traffic counters and the DNS flushing.
 * `allocation_` and `wgConfig_` are kept, so `reConnect` can restart the tunnel without a new
 * request. `disconnect` stops the tunnel and these helpers and sets the counters to zero.
 */
#include "app/service/vpn_service.h"

#include <QUrl>

#include "app/constants/constants.h"
#include "app/controller/auth_manager.h"
#include "app/model/global_data.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/backend_http.h"
#include "app/service/describe_error.h"
#include "app/service/flushdns.h"
#include "app/service/sentry_wrapper.h"
#include "app/service/stack_trace.h"
#include "app/service/web_socket_manager.h"

namespace {

using Tags = QMap<QString, QString>;

constexpr const char* kLogger = "ztna-vpn";

void report(const char* message, const char* level, Tags tags, const Tags& extra = {}) {
    tags.insert(QStringLiteral("component"), QStringLiteral("ztna_vpn"));
    SentryWrapper::instance().createMsgEvent(QString::fromUtf8(message), QLatin1String(level), QLatin1String(kLogger), tags, extra);
}

QString orNull(const std::optional<QString>& value) { return value.value_or(QStringLiteral("null")); }

QString idText(const std::optional<long long>& id) { return id ? QString::number(*id) : QStringLiteral("null"); }

QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

}  // namespace

// Runs while the static in `instance()` is still being built, so nothing here may call
// `VpnService::instance()` directly; the reconnect lambda does so only when it is invoked.
VpnService::Wiring VpnService::processWiring() {
    Wiring wiring;
    wiring.ipamUrl = Constants::ipamURL();
    // Asked anew for each request, so a token renewed since start-up is used; without a session
    // the request goes out with no credentials.
    wiring.session = []() -> std::optional<std::pair<QString, QString>> {
        const auto& session = AuthManager::instance().session();
        if (!session) return std::nullopt;
        return std::make_pair(session->accessToken, session->cookies);
    };
    wiring.webSocketInitState = [] {
        WebSocketManager& socket = WebSocketManager::instance();
        // The gateway asks for the tunnel's restart over the socket.
        socket.setTunnelReconnect([] { VpnService::instance().reConnect(); });
        // Comes after the handler is set, so a restart request arriving at once finds it.
        socket.initState();
    };
    wiring.webSocketDispose = [] { WebSocketManager::instance().dispose(); };
    wiring.flushDnsStart = [] { Flushdns::instance().initialize(); };
    wiring.flushDnsDispose = [] { Flushdns::instance().dispose(); };
    wiring.preventZtnaDispose = [] { PreventZTNA::instance().dispose(); };
    return wiring;
}

VpnService& VpnService::instance() {
    static VpnService service(AppLogger::instance(), GlobalData::instance(), processWiring());
    return service;
}

VpnService::VpnService(AppLogger& logger, GlobalData& identity, Wiring wiring)
    : logger_(logger), identity_(identity), wiring_(std::move(wiring)) {}

VpnService::~VpnService() = default;

// These words are more than display text: `status_` holds one and `readStats` compares it with
// "Connected", so changing that word here alone would stop the counters.
QString VpnService::stageWord(TunnelStage stage) {
    switch (stage) {
        case TunnelStage::connected: return QStringLiteral("Connected");
        case TunnelStage::connecting: return QStringLiteral("Connecting");
        case TunnelStage::disconnecting: return QStringLiteral("Disconnecting");
        case TunnelStage::disconnected: return QStringLiteral("Disconnected");
        case TunnelStage::waitingForUserInteraction: return QStringLiteral("Waiting for the User Interaction");
        case TunnelStage::authenticating: return QStringLiteral("Authenticating");
        case TunnelStage::reconnecting: return QStringLiteral("Reconnecting");
        case TunnelStage::noConnection: return QStringLiteral("No Connection");
        case TunnelStage::preparing: return QStringLiteral("Preparing to connect");
        case TunnelStage::denied: return QStringLiteral("Connection Denied");
        case TunnelStage::exiting: break;
    }
    return QStringLiteral("Exiting");
}

// Each member is copied onto its line as it stands, so the caller must rule out line breaks first;
// an absent one appears as the word "null". The result holds the private and preshared keys and
// must not be logged.
QString VpnService::configurationText(const Config& config) {
    QString text;
    text += QStringLiteral("[Interface]\n");
    text += QStringLiteral("PrivateKey = ") + orNull(config.private_key) + u'\n';
    text += QStringLiteral("Address = ") + orNull(config.ip) + u'\n';
    text += QStringLiteral("DNS = ") + orNull(config.dns_servers) + u'\n';
    text += QStringLiteral("[Peer]\n");
    text += QStringLiteral("PublicKey = ") + orNull(config.server_public_key) + u'\n';
    text += QStringLiteral("PresharedKey = ") + orNull(config.preshared_key) + u'\n';
    text += QStringLiteral("AllowedIPs = ") + orNull(config.allowed_ips) + u'\n';
    text += QStringLiteral("Endpoint =  ") + orNull(config.endpoint) + u'\n';
    text += QStringLiteral("PersistentKeepalive = 25\n");
    return text;
}

// The listener holds a weak reference to `alive_`, so a stage that arrives after this object is
// gone is dropped instead of reaching a dead `this`.
void VpnService::subscribeToStages() {
    tunnelProvider().setStageListener([this, alive = std::weak_ptr<bool>(alive_)](TunnelStage stage) {
        if (!alive.expired()) onStage(stage);
    });
}

// Prepares the provider without starting a tunnel. A failure is logged, reported and shown on the
// status stream but not thrown; `connect` initialises the provider again on its own.
void VpnService::initialize() {
    logger_.logInfo(QStringLiteral("VpnService: Initialize vpn service."));
    try {
        tunnelProvider().initialize(QString::fromLatin1(kTunnelName));
        subscribeToStages();
        logger_.logInfo(QStringLiteral("VpnService: VPN initialized successfully"));
    } catch (const std::exception& error) {
        const QString text = describeError(error);
        statusStream_.send(QStringLiteral("Initialization failed"));
        logger_.logError(QStringLiteral("VpnService: VPN initialization failed: ") + text);
        report("VPN initialization failed", "error", {{"event_type", "vpn_init_failed"}}, {{"error", text}});
        SentryWrapper::instance().captureException(error, StackTrace::here(), QLatin1String(kLogger));
    }
}

// `status_` changes before the connected steps and the stream is told after them, so a listener
// that hears "Connected" finds the web socket and counters already set going.
void VpnService::onStage(TunnelStage stage) {
    try {
        const QString word = stageWord(stage);
        status_ = word;
        logger_.logInfo(QStringLiteral("VpnService: Received VPN Stage: ") + word);
        if (stage == TunnelStage::denied) report("VPN connection denied", "warning", {{"event_type", "vpn_denied"}});
        if (stage == TunnelStage::connected) {
            report("[vpn][frontend] tunnel Connected — starting throughput stats + DNS flush", "info",
                   {{"flow", "vpn"}, {"step", "connected"}});
            if (wiring_.webSocketInitState) wiring_.webSocketInitState();
            startStatsReader();
            if (wiring_.flushDnsStart) wiring_.flushDnsStart();
        }
        statusStream_.send(word);
    } catch (const std::exception& error) {
        logger_.logError(QStringLiteral("VpnService: stage handling failed: ") + describeError(error));
    }
}

QVariantMap VpnService::loadHardwareId() {
    QVariantMap ids;
    if (const auto id = identity_.hardwareId()) ids.insert(QStringLiteral("hw_id"), *id);
    if (const auto mac = identity_.mac()) ids.insert(QStringLiteral("mac"), *mac);
    QStringList shown;
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) shown << it.key() + QStringLiteral(": ") + it.value().toString();
    logger_.logInfo(QStringLiteral("VpnService: Received data: message: {") + shown.join(QStringLiteral(", ")) + u'}');
    logger_.logInfo(QStringLiteral("VpnService: Hardware info and Mac fetched successfully"));
    return ids;
}

// `done` says that this call is finished, not that the tunnel is up: it also runs after a failed
// request, and at once when another connect is still waiting for its allocation.
void VpnService::connect(std::function<void()> done) {
    if (connectInFlight_) {
        logger_.logInfo(QStringLiteral("VpnService: a connect is already waiting for its allocation; this one starts none"));
        if (done) done();
        return;
    }
    logger_.logInfo(QStringLiteral("Connect vpn service."));
    try {
        tunnelProvider().initialize(QString::fromLatin1(kTunnelName));
        subscribeToStages();
        const QVariantMap ids = loadHardwareId();
        identity_.setHardwareId(ids.value(QStringLiteral("hw_id")).toString());
        const auto hardwareId = identity_.hardwareId();
        const auto orgId = identity_.orgId();
        const auto userId = identity_.userId();
        logger_.logInfo(QStringLiteral("VpnService: RequestData for ZTNA: 'org_id':%1 'userid':%2").arg(idText(orgId), idText(userId)));
        if (!hardwareId || !orgId || !userId) {
            throw AppError(AppErrorKind::Type, QStringLiteral("the signed-in identity lacks its hardware id, organisation or user"));
        }
        // Set only after the identity check and cleared when the answer arrives; without it two
        // quick calls would request two allocations.
        connectInFlight_ = true;
        fetchIpamData(*hardwareId, *orgId, *userId,
                      [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](std::optional<ZtnaResponse> allocation,
                                                                                         std::optional<QString> error) {
                          // The answer may come after the service is destroyed; `this` must not be
                          // touched then, and `done` is not called.
                          if (alive.expired()) return;
                          connectInFlight_ = false;
                          if (error) {
                              connectFailed(*error);
                          } else {
                              allocated(allocation);
                          }
                          if (done) done();
                      });
    } catch (const std::exception& error) {
        connectInFlight_ = false;
        connectFailed(describeError(error));
        if (done) done();
    }
}

// An answer without a configuration or endpoint ends with a status and a log line; it does not
// pass through `connectFailed`, so no report goes out for it.
void VpnService::allocated(const std::optional<ZtnaResponse>& allocation) {
    try {
        allocation_ = allocation;
        if (!allocation || !allocation->config || !allocation->config->endpoint) {
            statusStream_.send(QStringLiteral("Failed to connect"));
            logger_.logError(QStringLiteral("VpnService: Failed to connect ZTNA: ServerAddress is  null: null"));
            return;
        }
        // Checked before the text is built, because a line break inside a member, say in
        // `allowed_ips`, would begin a line of its own in the configuration. Both kept values are
        // dropped so that `reConnect` asks for a new allocation.
        if (const auto member = allocation->config->memberWithControlCharacter()) {
            allocation_.reset();
            wgConfig_.reset();
            throw AppError(AppErrorKind::Format, QStringLiteral("the allocation's %1 holds a control character").arg(*member));
        }
        wgConfig_ = configurationText(*allocation->config);
        startTunnel();
    } catch (const std::exception& error) {
        connectFailed(describeError(error));
    }
}

// Needs an endpoint in `allocation_` and a filled `wgConfig_`, which it dereferences unchecked;
// `allocated` has just set them, and its catch takes what is thrown here.
void VpnService::startTunnel() {
    TunnelProvider& client = tunnelProvider();
    client.start(QString::fromLatin1(kBundleId), *allocation_->config->endpoint, *wgConfig_);
    logger_.logInfo(QStringLiteral("VpnService: VPN status is ") + (client.isConnected() ? QStringLiteral("true") : QStringLiteral("false")));
    // The reader may tick before the tunnel is up; `readStats` skips those ticks until the status
    // is "Connected".
    startStatsReader();
}

void VpnService::connectFailed(const QString& error) {
    statusStream_.send(QStringLiteral("Failed to connect"));
    logger_.logError(QStringLiteral("VpnService: Failed to connect VPN: ") + error);
    report("VPN connect failed", "error", {{"event_type", "vpn_connect_failed"}}, {{"error", error}});
    // Only the text of the failure is left here, so ReportedFailure wraps it to go out as an
    // exception; the stack is that of this handler, not of the original throw.
    SentryWrapper::instance().captureException(ReportedFailure(error), StackTrace::here(), QLatin1String(kLogger));
}

// `done` gets an error text for a failed exchange or a status other than 200, otherwise the parsed
// allocation. Both are empty when the body was truncated, which `allocated` handles as a missing
// endpoint.
void VpnService::fetchIpamData(const QString& hardwareId, long long organisationId, long long userId, AllocationDone done) {
    // All three values go into one `arg` call, which fills the markers in a single pass.
    // Organisation 7, hardware id "A/1" and user 42 give
    // "?org_id=7&hardware_id=A%2F1&user_id=42&platform=macos"; with chained calls the "%2" inside
    // "A%2F1" would be taken for a marker and overwritten.
    const QString query = QStringLiteral("?org_id=%1&hardware_id=%2&user_id=%3&platform=macos")
                              .arg(encoded(QString::number(organisationId)), encoded(hardwareId), encoded(QString::number(userId)));
    logger_.logInfo(QStringLiteral("VpnService: Request url is ") + wiring_.ipamUrl);
    HttpHeaders headers;
    if (wiring_.session) {
        if (const auto session = wiring_.session()) {
            headers.emplace_back("Authorization", "Bearer " + session->first.toUtf8());
            headers.emplace_back("Cookie", session->second.toUtf8());
        }
    }
    backendPost(
        wiring_.ipamUrl + query, [this](const QString& text) { logger_.logWarning(QStringLiteral("VpnService: ") + text); }, headers,
        QByteArray(), [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](HttpOutcome outcome) {
            if (alive.expired()) return;
            if (outcome.error) {
                done(std::nullopt, describeError(*outcome.error));
                return;
            }
            const HttpResponse& response = *outcome.response;
            if (response.status != 200) {
                logger_.logError(QStringLiteral("VpnService: Failed to fetch IPAM data"));
                logger_.logError(QStringLiteral("VpnService: Response status code : %1").arg(response.status));
                done(std::nullopt, QStringLiteral("VpnService: Failed to fetch IPAM data"));
                return;
            }
            if (response.truncated) {
                done(std::nullopt, std::nullopt);
                return;
            }
            done(readAllocation(response.body), std::nullopt);
        });
}

bool VpnService::hasUsableAllocation() const {
    return allocation_ && allocation_->config && allocation_->config->endpoint && wgConfig_;
}

void VpnService::reConnect(std::function<void()> done) {
    if (!hasUsableAllocation()) {
        logger_.logInfo(QStringLiteral("VpnService: Re-Connect VPN without an allocation: connecting afresh"));
        connect(std::move(done));
        return;
    }
    logger_.logInfo(QStringLiteral("VpnService: Re-Connect VPN"));
    try {
        tunnelProvider().stop();
    } catch (const std::exception& error) {
        connectFailed(describeError(error));
        if (done) done();
        return;
    }
    // The start waits on a timer instead of blocking, so the main loop runs in between and
    // `disconnect` can cancel the restart.
    restartDelay_.start(std::chrono::milliseconds(100), [this, done = std::move(done)] {
        logger_.logInfo(QStringLiteral("VpnService: delay 100ms Re-Connect VPN"));
        try {
            // Checked again because a `connect` that finishes within the 100 ms may have replaced
            // or cleared the allocation.
            if (!hasUsableAllocation()) throw AppError(AppErrorKind::Type, QStringLiteral("the allocation went away during the restart"));
            tunnelProvider().start(QString::fromLatin1(kBundleId), *allocation_->config->endpoint, *wgConfig_);
            logger_.logInfo(QStringLiteral("VpnService: Re-Connect VPN"));
        } catch (const std::exception& error) {
            connectFailed(describeError(error));
        }
        if (done) done();
    });
}

// Contains whatever a step throws, so that one failing part of `disconnect` does not keep the
// later ones from running; an unset step is skipped. The error text is appended directly, so
// `failureLine` has to bring its own ": ".
void VpnService::runStep(const char* failureLine, const std::function<void()>& step) {
    try {
        if (step) step();
    } catch (const std::exception& error) {
        logger_.logError(QLatin1String(failureLine) + describeError(error));
    } catch (...) {
        logger_.logError(QLatin1String(failureLine) + QStringLiteral("unknown error"));
    }
}

void VpnService::disconnect() {
    logger_.logInfo(QStringLiteral("VpnService: Disconnect called"));
    report("[vpn][frontend] disconnect/teardown starting (stopVpn + dispose components) — expected during uninstall", "info",
           {{"flow", "vpn"}, {"step", "teardown"}});
    runStep("VpnService: stopVpn failed: ", [] { tunnelProvider().stop(); });
    runStep("VpnService: preventZTNA dispose failed: ", wiring_.preventZtnaDispose);
    runStep("VpnService: flushdns dispose failed: ", wiring_.flushDnsDispose);
    runStep("VpnService: webSocket dispose failed: ", wiring_.webSocketDispose);
    // `startStatsReader` returns early while a timer exists, so dropping it here is also what lets
    // the next connect start a new one.
    statsTimer_.reset();
    // A restart still pending would otherwise bring the tunnel back up shortly after this
    // teardown.
    restartDelay_.cancel();
    downloadBytes_ = QStringLiteral("0");
    uploadBytes_ = QStringLiteral("0");
    status_ = QStringLiteral("Disconnected");
    // With the reader gone nothing else would send new figures, and listeners would keep showing
    // the last counts.
    statsStream_.send({{QStringLiteral("download"), QStringLiteral("0")}, {QStringLiteral("upload"), QStringLiteral("0")}});
}

void VpnService::startStatsReader() {
    if (statsTimer_) return;
    // The interval is at least one second: a setting of 0 or -5 gives 1, a setting of 10 stays 10.
    const auto interval = std::chrono::seconds(std::max(1, Constants::fetchStatsTimer()));
    statsTimer_ = tickSource().every(interval, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) readStats();
    });
}

void VpnService::readStats() {
    // The timer keeps ticking while the tunnel restarts or loses its connection; until "Connected"
    // returns, the last counts stay as they are.
    if (status_ != u"Connected") return;
    try {
        const TunnelStatistics stats = tunnelProvider().statistics();
        const QString download = stats.download.value_or(QStringLiteral("0"));
        const QString upload = stats.upload.value_or(QStringLiteral("0"));
        logger_.logInfo(QStringLiteral("VpnService: Download Status is ") + download);
        logger_.logInfo(QStringLiteral("VpnService: Upload Status is ") + upload);
        downloadBytes_ = download;
        uploadBytes_ = upload;
        statsStream_.send({{QStringLiteral("download"), download}, {QStringLiteral("upload"), upload}});
    } catch (const std::exception& error) {
        logger_.logError(QStringLiteral("VpnService: reading the traffic counters failed: ") + describeError(error));
    }
}
