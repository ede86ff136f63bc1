#pragma once
// The shell with its support surface over a real engine, for pictures and benchmarks: the
// coordinator over a window port that answers at once, the surfaces plug-in attached to it, and
// the plug-in's support centre holding tickets put in place as a listing would. The engine's
// client points at a port nothing answers, so nothing reaches a server.

#include <QDateTime>
#include <QList>

#include <memory>
#include <vector>

#include "app/itsm/data/device_removal.h"
#include "app/service/app_logger.h"
#include "app/shell/app/shell_app.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/data/app_json_policy.h"
#include "app/shell/data/support_center.h"
#include "app/shell/surfaces/surfaces_plugin.h"
#include "app/tests/itsm/engine_rig.h"
#include "app/tools/immediate_shell_window_port.h"
#include "app/tools/quiet_shell_ports.h"

class SupportShellRig {
public:
    // `rig` holds a started engine; it must outlive this rig.
    explicit SupportShellRig(EngineRig& rig) {
        host.facts.hostName = QStringLiteral("Ana's MacBook Pro");
        host.facts.osVersion = QStringLiteral("14.5");
        host.facts.userName = QStringLiteral("ana");
        ShellAppParts parts;
        parts.engines = &engines;
        parts.itsmWindow = &itsmWindow;
        parts.host = &host;
        parts.toastPort = &toasts;
        parts.windowPort = &port;
        parts.removal = &removal;
        parts.sessions = &rig.sessions;
        parts.loginSucceeded = [] { return true; };
        parts.websiteAddress = QStringLiteral("https://varn.example");
        shell = std::make_unique<ShellApp>(std::move(parts));
        shell->window().nextFrame = [] { return readyFuture(); };
        shell->window().reducedMotion = [] { return true; };
        shell->attach(&listChanged, [] { return QList<std::shared_ptr<const MessageModel>>(); }, &tray);

        ShellSurfacesPlugin::Platform platform;
        platform.policy = &policy;
        platform.report = [](const QString&, std::exception_ptr) {};
        plugin = ShellSurfacesPlugin::attach(*shell, engines, toasts, platform);
        engines.set(rig.engine.get());
    }
    ~SupportShellRig() {
        plugin.reset();
        engines.set(nullptr);
        shell.reset();
    }
    SupportShellRig(const SupportShellRig&) = delete;
    SupportShellRig& operator=(const SupportShellRig&) = delete;

    // Puts tickets in the centre as a listing would: the `read` ones as already seen.
    void list(const std::vector<SupportTicket>& unread, const std::vector<SupportTicket>& read = {}) {
        SupportCenter& center = *plugin->center();
        for (const SupportTicket& ticket : read) center._upsert(ticket, true);
        for (const SupportTicket& ticket : unread) center._upsert(ticket);
        center._notify();
    }

    Observable<ItsmEngine*> engines{nullptr};
    Observable<WindowModeController*> itsmWindow{nullptr};
    QuietShellHost host;
    QuietShellToasts toasts;
    QuietShellTray tray;
    ImmediateShellWindowPort port{ShellWorkArea{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875), std::nullopt, {}}};
    DeviceRemoval removal;
    Broadcast<bool> listChanged;
    ItsmSwitch switches;
    AppLogger logger{[](AppLogger::Level, const QString&) {}};
    AppJsonPolicy policy{switches, logger, [](const QString&, const std::exception&) {}};
    std::unique_ptr<ShellApp> shell;
    std::unique_ptr<ShellSurfacesPlugin> plugin;
};
