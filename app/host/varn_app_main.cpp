// Our stand-in of the app's native host: the application object (offscreen when there is no
// display), the host's channels and its tunnel client (a scripted one: no tunnel is built
// here), then the app.
#include <QApplication>

#include "app/host/linux_channels.h"
#include "app/host/scripted_tunnel_provider.h"
#include "app/host/xpc_bridge.h"
#include "app/main.h"
#include "app/native/host_channel.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    auto bridge = registerLinuxChannels();
    ScriptedTunnelProvider tunnel;
    setTunnelProvider(&tunnel);
    const int status = varnAppRun();
    // The daemon link goes while the application object still exists.
    hostChannels().clear();
    bridge.reset();
    setTunnelProvider(nullptr);
    return status;
}
