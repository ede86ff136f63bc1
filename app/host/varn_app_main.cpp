// Our stand-in of the app's native host: the application object (offscreen when there is no
// display), the host's channels, web-view windows and tunnel client (a scripted one: no tunnel
// is built here), then the app.
#include <QApplication>

#include "app/host/linux_channels.h"
#include "app/host/scripted_tunnel_provider.h"
#include "app/host/web_view_loader.h"
#include "app/host/xpc_bridge.h"
#include "app/main.h"
#include "app/native/host_channel.h"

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
    return status;
}
