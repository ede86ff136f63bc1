// The app's start inside its native host: settings, the logger, the daemon messages, the stop
// signals, then the main loop. The host made the application object and filled the channels.
#include "app/main.h"

#include <QCoreApplication>

#include <memory>

#include "app/cert/certificate_process.h"
#include "app/config/config_manager.h"
#include "app/controller/auth_manager.h"
#include "app/controller/controller_registry.h"
#include "app/controller/message_controller.h"
#include "app/native/web_view_host.h"
#include "app/process/app_shutdown.h"
#include "app/service/app_logger.h"

extern "C" __attribute__((visibility("default"))) void varnAppUseWebViews(WebViewHost* host) { setWebViewHost(host); }

extern "C" __attribute__((visibility("default"))) int varnAppRun() {
    ConfigManager::loadConfig();
    AppLogger& logger = AppLogger::instance();
    AppShutdown& shutdown = AppShutdown::instance();
    shutdown.registerExitSignals();

    ControllerRegistry& registry = ControllerRegistry::instance();
    auto& messages = registry.put(std::make_unique<MessageController>(logger, shutdown, registry), true);
    messages.startXpcNotifications();
    // The root view starts the sign-in and certificate tickers; until it is built, start-up does.
    AuthManager::instance().setupAuthIsolate();
    CertificateProcess::instance().setupCertificateProcessIsolate();

    const int status = QCoreApplication::exec();
    // Controllers and the signal watch go while the application still exists.
    registry.clear();
    shutdown.releaseExitSignals();
    return status;
}
