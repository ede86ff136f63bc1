// Our stand-in of the app's native host: the application object (offscreen when there is no
// display), one app per home (a later start hands over "secondLaunch" and ends), the host's
// channels, window, tray, web-view windows and tunnel client (a scripted one: no tunnel is built
// here), then the app.
#include <QApplication>

#include <cstdio>

#include "app/host/app_instance.h"
#include "app/host/host_tray.h"
#include "app/host/host_window.h"
#include "app/host/linux_channels.h"
#include "app/host/scripted_tunnel_provider.h"
#include "app/host/web_view_loader.h"
#include "app/host/xpc_bridge.h"
#include "app/main.h"
#include "app/native/app_window.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_logger.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The web-view module may load later, after the application object exists; QtWebEngine
    // needs this set before it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    // A menu-bar app: closing its last window (a sign-in page, say) must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    AppInstance instance(appInstanceSocketPath(), [](const QString& method) {
        AppLogger::instance().logInfo(QStringLiteral("App instance: a later start asked for ") + method);
        hostChannels().callInbound(channel_names::kAppInstance, method, {});
    });
    const auto logLine = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    if (instance.claim(2000, logLine) == AppInstance::Claim::handedOver) {
        std::printf("Varn is already running; it was asked to show itself.\n");
        return 0;
    }
    HostWindow window;
    setAppWindow(&window);
    HostTray tray;
    varnAppUseTray(&tray);
    auto bridge = registerLinuxChannels();
    LoadedWebViewHost webViews;
    varnAppUseWebViews(&webViews);
    ScriptedTunnelProvider tunnel;
    setTunnelProvider(&tunnel);
    const int status = varnAppRun();
    varnAppUseWebViews(nullptr);
    // The daemon link goes while the application object still exists.
    hostChannels().clear();
    bridge.reset();
    setTunnelProvider(nullptr);
    varnAppUseTray(nullptr);
    setAppWindow(nullptr);
    return status;
}
