// The app's start inside its native host, in its fixed order (see app/start/app_start.h): the
// host made the application object and filled the channels; the root view then runs the main
// loop until the app ends.
#include "app/main.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

#include "app/config/config_manager.h"
#include "app/controller/controller_registry.h"
#include "app/controller/message_controller.h"
#include "app/native/app_window.h"
#include "app/native/tray_facility.h"
#include "app/native/web_view_host.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/window/card_window_builder.h"
#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/permissions/setup_prefs.h"
#include "app/platform/macos/macos_shell_setup.h"
#include "app/process/app_shutdown.h"
#include "app/service/app_logger.h"
#include "app/service/sentry_wrapper.h"
#include "app/shell/app/varn_brand.h"
#include "app/start/app_start.h"
#include "app/start/itsm_start.h"
#include "app/shell/app/shell_app_entry.h"
#include "app/main/app_root.h"
#include "app/shell/app/shell_root.h"

namespace {

class HostStartSteps final : public AppStartSteps {
public:
    // The host's application object is the toolkit's binding here.
    void initializeBinding() override {}
    void createMessageController() override {
        ControllerRegistry& registry = ControllerRegistry::instance();
        auto& messages =
            registry.put(std::make_unique<MessageController>(AppLogger::instance(), AppShutdown::instance(), registry), true);
        messages.startXpcNotifications();
    }
    void initializeWindowManager() override { appWindow().ensureInitialized(); }
    void loadConfig() override { ConfigManager::loadConfig(); }
    void logStarted() override { AppLogger::instance().logInfo(QStringLiteral("Application started")); }
    void initSentry() override { _initSentry(AppLogger::instance()); }
    void registerExitSignals() override { AppShutdown::instance().registerExitSignals(); }
    void installMacosHooks() override {
        installMacosTrayIcons();
        installMacosWindowHooks();
        installMacosFilePicker();
    }
    bool readSetupCompleted() override { return SetupPrefs().getSetupCompleted(); }
    void waitUntilReadyToShow(const std::function<void()>& onReady) override { appWindow().waitUntilReadyToShow(onReady); }
    // Local notifications go through the daemon's pushes on this build; nothing to set up.
    void setUpLocalNotifications(const QString&) override {}
    void showAndFocusWindow() override {
        appWindow().show();
        appWindow().focus();
    }
    void loadBrand() override { VarnBrand::load(); }
    void pointAltGuardAtItsmLog() override {
        ItsmAltGuard::keyLog = [](const QString& line) { itsmLog(line); };
    }
    void startItsm() override { _startItsm(AppLogger::instance()); }
    int runRootView() override {
        const int status = [] {
            MyAppParts parts;
            parts.makeShellRoot = [] { return new ShellRootHost(); };
            // The window takes the root view as its content and keeps it while the loop runs.
            QPointer<MyApp> root = new MyApp(std::move(parts));
            appWindow().setContent(root);
            const int ended = QCoreApplication::exec();
            // The root goes (its disposal runs the clean-up, which then only logs) while the
            // application still exists; without a host window nothing else owns it.
            appWindow().setContent(nullptr);
            delete root.data();
            return ended;
        }();
        // Controllers and the signal watch go while the application still exists.
        ControllerRegistry::instance().clear();
        AppShutdown::instance().releaseExitSignals();
        return status;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void varnAppUseWebViews(WebViewHost* host) { setWebViewHost(host); }

extern "C" __attribute__((visibility("default"))) void varnAppUseTray(TrayFacility* tray) { setTrayFacility(tray); }

extern "C" __attribute__((visibility("default"))) int varnAppRun() {
    installShellApp();
    installItsmCardWindow();
    HostStartSteps steps;
    return runAppStart(steps);
}
