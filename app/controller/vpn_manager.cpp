#include "app/controller/vpn_manager.h"

#include <cmath>

#include "app/config/config_manager.h"
#include "app/model/global_data.h"
#include "app/permissions/permission_service.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"

VPNManager& VPNManager::instance() {
    static ZTNAController controller;
    static VPNManager manager(AppLogger::instance(), GlobalData::instance(), VpnService::instance(), controller,
                              Checks{[](auto done) { PermissionService::instance().isSystemExtensionEnabled(std::move(done)); },
                                     [](auto done) { PermissionService::instance().isVpnConfigured(std::move(done)); }});
    static const bool registered = [] {
        ControllerRegistry& registry = ControllerRegistry::instance();
        registry.putInstance(controller);
        registry.putInstance(VpnService::instance());
        return true;
    }();
    (void)registered;
    return manager;
}

VPNManager::VPNManager(AppLogger& logger, GlobalData& identity, TunnelService& service, ZTNAController& controller, Checks checks)
    : logger_(logger), identity_(identity), service_(service), controller_(controller), checks_(std::move(checks)) {}

VPNManager::~VPNManager() = default;

QString VPNManager::formatBytes(double bytes) {
    if (!(bytes >= 1)) return QStringLiteral("0 B");
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    int index = static_cast<int>(std::floor(std::log(bytes) / std::log(1024.0)));
    index = std::clamp(index, 0, 4);
    return QStringLiteral("%1 %2").arg(bytes / std::pow(1024.0, index), 0, 'f', 2).arg(QLatin1String(kUnits[index]));
}

std::optional<QString> VPNManager::account() const {
    const auto org = identity_.orgId();
    const auto user = identity_.userId();
    if (!org || !user) return std::nullopt;
    return QStringLiteral("%1:%2").arg(*org).arg(*user);
}

void VPNManager::noteOrgFeature(const QString& word) {
    const std::optional<QString> previous = orgFeature_.value();
    orgFeature_.set(word.trimmed());
    userStopped_.set(ZtnaRules::stopAfterFeature(userStopped_.value(), previous, word));
}

void VPNManager::noteStopEvent(ZtnaStopEvent event) {
    const std::optional<QString> current = account();
    const bool stopped = ZtnaRules::stopAfter(userStopped_.value(), event, current, stoppedAccount_);
    if (event == ZtnaStopEvent::userDisconnect) stoppedAccount_ = current;
    userStopped_.set(stopped);
}

void VPNManager::initialize() {
    noteStopEvent(ZtnaStopEvent::signedIn);
    if (!orgFeature_.value()) noteOrgFeature(QStringLiteral("1"));
    enabled_.set(ZtnaRules::connectAllowed(orgFeature_.value()));
    ++startGeneration_;
    waitFor(checks_.systemExtensionEnabled,
            QStringLiteral("VPNManager: system extension not enabled within 5 min; proceeding with VPN init anyway."), [this] {
                waitFor(checks_.vpnConfigured,
                        QStringLiteral("VPNManager: ZTNA configuration not added within 5 min; proceeding with VPN init anyway."),
                        [this] { startService(); });
            });
}

void VPNManager::waitFor(AsyncCheck check, const QString& timeoutLine, std::function<void()> next) {
    const unsigned generation = startGeneration_;
    const auto began = tickSource().now();
    // One question at a time; a late answer after the wait ended changes nothing.
    struct Wait {
        bool asking = false;
        bool over = false;
    };
    auto wait = std::make_shared<Wait>();
    const std::weak_ptr<bool> alive = alive_;
    auto settle = [this, alive, wait, timeoutLine, next, generation, began](bool ready) {
        wait->asking = false;
        if (alive.expired() || wait->over || generation != startGeneration_) return;
        const bool late = tickSource().now() - began >= kWaitLimit;
        if (!ready && !late) return;
        wait->over = true;
        if (!ready) logger_.logError(timeoutLine);
        waitTimer_.reset();
        next();
    };
    auto ask = [this, check, settle, wait, generation] {
        if (generation != startGeneration_ || wait->over || wait->asking) return;
        if (!check) {
            settle(true);
            return;
        }
        wait->asking = true;
        try {
            check(settle);
        } catch (const std::exception& error) {
            logger_.logError(QStringLiteral("VPNManager: permission check failed: ") + describeError(error));
            settle(false);
        }
    };
    waitTimer_ = tickSource().every(kWaitPoll, ask);
    ask();
}

void VPNManager::startService() {
    service_.initialize();
    initialized_ = true;
    startTicker();
}

void VPNManager::startTicker() {
    if (!subscribed_) {
        subscribed_ = true;
        const std::weak_ptr<bool> alive = alive_;
        statusSubscription_ = service_.vpnStatusStream().listen([this, alive](const QString& word) {
            if (!alive.expired()) onStatus(word);
        });
        statsSubscription_ = service_.vpnStatsStream().listen([this, alive](const TrafficStats& stats) {
            if (!alive.expired()) onStats(stats);
        });
    }
    if (ticker_) return;
    const unsigned generation = ++portGeneration_;
    workerAsked_ = false;
    const std::weak_ptr<bool> alive = alive_;
    IsolateSetup setup;
    setup.mainPort = [this, alive, generation](const PortMessage& message) {
        if (!alive.expired()) onMainPort(message, generation);
    };
    setup.controlPort = [this, alive, generation](const PortMessage& message) {
        if (alive.expired() || generation != portGeneration_) return;
        logger_.logInfo(QStringLiteral("VPNManager: Received control message: ") + message.text);
    };
    setup.intervalSeconds = ConfigManager::getZTNAIpamRequestInterval();
    ticker_ = Ticker::spawn(setup, Ticker::Mode::OnRequest);
}

void VPNManager::onMainPort(const PortMessage& message, unsigned generation) {
    if (generation != portGeneration_) return;
    if (message.port) {
        if (!workerAsked_) {
            workerAsked_ = true;
            message.port(PortMessage{QStringLiteral("get"), {}});
        }
        return;
    }
    onTick(message.text);
}

void VPNManager::onTick(const QString& text) {
    logger_.logInfo(QStringLiteral("VPNManager: Received message from Isolate: ") + text);
    const QString last = controller_.lastStatus.value();
    logger_.logInfo(QStringLiteral("VPNManager: LAST STATUS: ") + last);
    if (enabled_.value() && !userStopped_.value() && ZtnaRules::tickerReconnects(last)) connectNow();
}

void VPNManager::connectNow() {
    try {
        service_.connect();
    } catch (const std::exception& error) {
        logger_.logError(QStringLiteral("VPNManager: connect failed: ") + describeError(error));
    }
}

void VPNManager::onStatus(const QString& word) {
    if (word == controller_.lastStatus.value()) return;
    controller_.lastStatus.set(word);
    status_.set(word);
}

void VPNManager::onStats(const TrafficStats& stats) {
    const auto count = [&stats](const char* key) {
        bool ok = false;
        const double value = stats.value(QLatin1String(key)).toDouble(&ok);
        return ok && std::isfinite(value) ? value : 0.0;
    };
    downloadText_ = formatBytes(count("download"));
    uploadText_ = formatBytes(count("upload"));
    controller_.download.set(stats.value(QStringLiteral("download")));
    controller_.upload.set(stats.value(QStringLiteral("upload")));
}

void VPNManager::enable() {
    enabled_.set(true);
    logger_.logInfo(QStringLiteral("VPNManager: VPN service enabled"));
    if (initialized_ && ZtnaRules::enableConnects(controller_.lastStatus.value(), userStopped_.value())) connectNow();
}

void VPNManager::disable() {
    enabled_.set(false);
    logger_.logInfo(QStringLiteral("VPNManager: VPN service disabled"));
    if (!initialized_) return;
    try {
        service_.disconnect();
    } catch (const std::exception& error) {
        logger_.logError(QStringLiteral("VPNManager: disconnect on disable failed: ") + describeError(error));
    }
}

void VPNManager::userConnect() {
    if (!ZtnaRules::connectAllowed(orgFeature_.value())) {
        logger_.logInfo(QStringLiteral("VPNManager: Connect ignored, Secure access is not on for this organisation"));
        return;
    }
    noteStopEvent(ZtnaStopEvent::userConnect);
    logger_.logInfo(QStringLiteral("VPNManager: user connected secure access"));
    enabled_.set(true);
    if (initialized_ && ZtnaRules::userConnectConnects(controller_.lastStatus.value())) connectNow();
}

void VPNManager::dispose() {
    initialized_ = false;
    ++startGeneration_;
    waitTimer_.reset();
    try {
        service_.disconnect();
    } catch (const std::exception& error) {
        logger_.logError(QStringLiteral("VPNManager: disconnect during dispose failed: ") + describeError(error));
    }
    if (!ticker_) {
        logger_.logInfo(QStringLiteral("VPNManager: isolate teardown skipped: no ticker is running"));
        return;
    }
    ++portGeneration_;
    ticker_.reset();
}
