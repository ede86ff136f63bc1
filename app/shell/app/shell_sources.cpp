#include "app/shell/app/shell_sources.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSysInfo>
#include <QUrl>

#include "app/controller/controller_registry.h"
#include "app/controller/message_controller.h"
#include "app/controller/vpn_manager.h"
#include "app/itsm/data/shell_open.h"
#include "app/model/global_data.h"
#include "app/service/app_logger.h"
#include "app/shell/app/shell_startup.h"
#include "app/shell/model/protection.h"

_AppHost::_AppHost(VPNManager& vpn, VpnService& tunnel, GlobalData& identity)
    : vpn_(vpn), tunnel_(tunnel), identity_(identity) {
    statusSubscription_ = vpn_.status().changes().listen([this](const QString& word) { vpnStatuses.send(word); });
    flags_ = StreamGroupLite<bool>::merge({
        StreamGroupLite<bool>::from<bool>(vpn_.userStopped().changes(), [](const bool&) { return true; }),
        StreamGroupLite<bool>::from<std::optional<QString>>(vpn_.orgFeature().changes(),
                                                            [](const std::optional<QString>&) { return true; }),
    });
    flagsSubscription_ = flags_->listen([this](const bool& moved) { vpnFlags.send(moved); });
    statsSubscription_ = tunnel_.vpnStatsStream().listen([this](const TrafficStats& stats) { vpnStatistics.send(stats); });
}

ShellFacts _AppHost::readFacts() {
    ShellFacts facts;
    facts.hostName = QSysInfo::machineHostName();
    facts.osVersion = deviceOsVersion();
    if (HostPlatform::detected.appVersionSource() == AppVersionSource::config) facts.appVersion = configAppVersion().value_or(QString());
    facts.userName = identity_.userName().value_or(QString());
    facts.hardwareId = identity_.hardwareId().value_or(QString());
    facts.secureAccessSwitch = vpn_.orgFeature().value();
    const std::optional<ZtnaResponse>& allocation = tunnel_.allocation();
    if (allocation && allocation->config && allocation->config->ip && !allocation->config->ip->trimmed().isEmpty()) {
        facts.tunnelAddress = allocation->config->ip->trimmed();
    }
    facts.userStopped = vpn_.userStopped().value();
    return facts;
}

void _AppHost::log(const QString& line, bool warning) {
    if (warning) {
        itsmWarn(line);
    } else {
        AppLogger::instance().logInfo(line);
    }
}

void _AppHost::copy(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

void _AppHost::clearServiceMessages() {
    if (auto* messages = ControllerRegistry::instance().find<MessageController>()) messages->clearMessages();
}

QFuture<bool> _AppHost::openWebsite(const QString& address) {
    const QUrl url(address);
    QFuture<bool> opened = openThroughDesktopShell(address);
    return opened.then(&context_, [this, url](bool done) {
        if (!done) log(QStringLiteral("Shell: ") + url.host() + QStringLiteral(" not opened"), true);
        return done;
    });
}

void _AppHost::userConnect() { vpn_.userConnect(); }

QString _AppHost::vpnStatus() { return vpn_.status().value(); }

void _AppHost::setToastActivation(std::function<void(const QString&)> listener) {
    OverlayToasts& toasts = OverlayToasts::instance();
    if (clickListener_) toasts.removeClickListener(*clickListener_);
    clickListener_ = toasts.addClickListener([listener = std::move(listener)](const QString& launch) {
        try {
            listener(launch);
        } catch (...) {
            reportFailure(QStringLiteral("Shell: toast click not handled"), std::current_exception(), StackTrace::here());
        }
    });
}
