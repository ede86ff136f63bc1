#include "app/host/linux_channels.h"

#include "app/constants/app_paths.h"
#include "app/host/file_picker_channel.h"
#include "app/host/host_marker.h"
#include "app/host/itsm_host_channel.h"
#include "app/host/marker_permission_probe.h"
#include "app/host/overlay_toast_channel.h"
#include "app/host/permissions_channel.h"
#include "app/host/host_window.h"
#include "app/host/root_ca_channel.h"
#include "app/host/shell_open_channel.h"
#include "app/host/test_hooks.h"
#include "app/host/widget_window_channel.h"
#include "app/host/window_front_channel.h"
#include "app/host/xpc_bridge.h"
#include "app/native/app_window.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/native/tray_facility.h"
#include "app/service/app_logger.h"
#include "paths/ZephPaths.h"

std::shared_ptr<XpcBridge> registerLinuxChannels() {
    XpcBridge::Options options;
    options.socketPath = app_paths::resolve(zeph::paths::kXpcServiceSocket);
    options.daemonUid = 0;  // the daemon runs as root
    options.log = [](const QString& line) { AppLogger::instance().logInfo(line); };
    auto bridge = std::make_shared<XpcBridge>(std::move(options));
    bridge->registerWith(hostChannels());
    hostChannels().setMethodHandler(channel_names::kNativeMacos, std::make_shared<WindowFrontChannel>());
    hostChannels().setMethodHandler(channel_names::kRootCa, std::make_shared<RootCaChannel>(hostMarkerPath("root_ca_trust")));
    const auto logLine = [](const QString& line) { AppLogger::instance().logInfo(line); };
    hostChannels().setMethodHandler(channel_names::kPermissions, std::make_shared<PermissionsChannel>(HostMarkers(), logLine, [] {
                                                                                    appWindow().show();
                                                                                    appWindow().focus();
                                                                                }));
    hostChannels().setMethodHandler(
        channel_names::kWidgetWindow,
        std::make_shared<WidgetWindowChannel>(
            [] {
                auto* window = dynamic_cast<HostWindow*>(&appWindow());
                return window != nullptr ? window->widget() : nullptr;
            },
            [] { return trayFacility().geometry(); }, logLine));
    hostChannels().setMethodHandler(channel_names::kMacosShell, std::make_shared<FilePickerChannel>());
    hostChannels().setMethodHandler(channel_names::kShellOpen, std::make_shared<ShellOpenChannel>());
    hostChannels().setMethodHandler(channel_names::kItsmHost, std::make_shared<ItsmHostChannel>(recordingUrlOpenerFromEnvironment(logLine)));
    hostChannels().setMethodHandler(channel_names::kOverlayToast, std::make_shared<OverlayToastChannel>(logLine));
    static MarkerPermissionProbe probe(HostMarkers(), logLine);
    setPermissionProbe(&probe);
    bridge->start();
    return bridge;
}
