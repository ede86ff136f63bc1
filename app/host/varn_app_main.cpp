// Our stand-in of the app's native host: the application object (offscreen when there is no
// display), one app per home (a later start hands over "secondLaunch" to the same program of the
// same user and ends), the host's channels, window, tray, web-view windows and tunnel client (a
// scripted one: no tunnel is built here), then the app. With VARN_SCREENSHOT_DIR set it leaves
// pictures of its window and toasts there; under a relocated root VARN_TEST_PRESS_FILE lets
// whole-process tests press a control, and the settings of app/host/test_hooks.h let them act in
// it as a user.
#include <QApplication>

#include <cstdio>
#include <optional>

#include "app/host/app_instance.h"
#include "app/host/host_tray.h"
#include "app/host/host_window.h"
#include "app/host/linux_channels.h"
#include "app/host/press_requests.h"
#include "app/host/scripted_tunnel_provider.h"
#include "app/host/test_hooks.h"
#include "app/host/web_view_loader.h"
#include "app/host/window_screenshots.h"
#include "app/host/xpc_bridge.h"
#include "app/main.h"
#include "app/native/app_window.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_logger.h"
#include "app/service/backend_http.h"

int main(int argc, char** argv) {
    // Before any client: the TLS library's exit-time clean-up must follow every worker's stop.
    (void)httpLibrariesReady();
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
    const auto logLine = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    QString folderRefusal;
    const std::optional<QString> socketPath = appInstanceSocketPath(folderRefusal);
    AppInstance instance(socketPath.value_or(QString()), [](const QString& method) {
        AppLogger::instance().logInfo(QStringLiteral("App instance: a later start asked for ") + method);
        hostChannels().callInbound(channel_names::kAppInstance, method, {});
        // What the later start brought up is pictured once it settles.
        if (WindowScreenshots* screenshots = WindowScreenshots::installed()) screenshots->noteShown();
    });
    if (!socketPath) {
        // No shared place instead: another user could listen there.
        const QString warning = QStringLiteral("App instance: no private folder for the single-instance socket (%1); starting without the guard").arg(folderRefusal);
        logLine(warning);
        AppLogger::instance().logWarning(warning);
    } else if (instance.claim(2000, [&logLine](const QString& line) {
                   logLine(line);
                   AppLogger::instance().logWarning(line);
               }) == AppInstance::Claim::handedOver) {
        std::printf("Varn is already running; it was asked to show itself.\n");
        return 0;
    }
    HostWindow window;
    setAppWindow(&window);
    // Pictures of the window and the toasts for whoever checks a run, when asked for.
    const std::unique_ptr<WindowScreenshots> screenshots = WindowScreenshots::fromEnvironment([](const QString& line) {
        AppLogger::instance().logInfo(line);
    });
    if (screenshots && screenshots->usable()) {
        WindowScreenshots::install(screenshots.get());
        screenshots->watch(window.widget());
    }
    const std::unique_ptr<PressRequests> presses = PressRequests::fromEnvironment([](const QString& line) {
        AppLogger::instance().logInfo(line);
    });
    HostTray tray;
    varnAppUseTray(&tray);
    auto bridge = registerLinuxChannels();
    LoadedWebViewHost webViews;
    varnAppUseWebViews(&webViews);
    ScriptedTunnelProvider tunnel;
    setTunnelProvider(&tunnel);
    // Commands of a whole-process test or the run script, under a relocated root only.
    const std::unique_ptr<HostTestInput> testInput =
        HostTestInput::fromEnvironment([](const QString& line) { AppLogger::instance().logInfo(line); });
    const int status = varnAppRun();
    varnAppUseWebViews(nullptr);
    // The daemon link goes while the application object still exists.
    hostChannels().clear();
    bridge.reset();
    setTunnelProvider(nullptr);
    varnAppUseTray(nullptr);
    WindowScreenshots::install(nullptr);
    setAppWindow(nullptr);
    return status;
}
