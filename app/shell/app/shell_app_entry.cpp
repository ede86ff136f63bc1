#include "app/shell/app/shell_app_entry.h"

#include "app/controller/auth_manager.h"
#include "app/controller/controller_registry.h"
#include "app/controller/message_controller.h"
#include "app/controller/vpn_manager.h"
#include "app/service/vpn_service.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/app/itsm_app_start.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/window/overlay_toasts.h"
#include "app/service/stack_trace.h"
#include "app/model/global_data.h"
#include "app/native/app_window.h"
#include "app/native/tray_facility.h"
#include "app/service/app_logger.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_sources.h"
#include "app/shell/data/app_json_policy.h"
#include "app/shell/data/protection_words.h"
#include "app/shell/surfaces/surfaces_plugin.h"
#include "app/shell/app/shell_startup.h"
#include "app/shell/app/shell_tray.h"
#include "app/shell/app/shell_window_port.h"
#include "app/start/app_shell.h"
#include "app/start/setup_window.h"

#ifndef VARN_WEBSITE_URL
#error "VARN_WEBSITE_URL is set by the build"
#endif

namespace {

// The process's toast port, shared by the coordinator and the surfaces plug-in.
_OverlayToastPort& shellToastPort() {
    static auto* toasts = new _OverlayToastPort();
    return *toasts;
}

class TrayFacilityPort final : public ShellTrayPort {
public:
    QFuture<void> apply(const ShellTrayView& view, RowChosen onRow) override { return port_.apply(view, std::move(onRow)); }

private:
    SystemTrayPort port_;
};

// The start-up's calls, on the real coordinator.
class ShellAppEntry final : public AppShell {
public:
    void attach(bool withTray) override {
        ShellApp& shell = ShellApp::instance();
        if (shell.attached()) return;
        auto* messages = ControllerRegistry::instance().find<MessageController>();
        if (messages != nullptr) messages->addListener([this] { messageChanges_.send(true); });
        if (withTray && !tray_) tray_ = std::make_unique<TrayFacilityPort>();
        shell.attach(
            &messageChanges_,
            [] {
                auto* controller = ControllerRegistry::instance().find<MessageController>();
                return controller != nullptr ? controller->messages() : QList<std::shared_ptr<const MessageModel>>{};
            },
            withTray ? tray_.get() : nullptr);
    }
    void showMain() override { ShellApp::instance().showMain(); }
    QRect mainBounds() override {
        const QFuture<QRectF> bounds = ShellApp::instance().mainBounds();
        if (bounds.isFinished() && bounds.resultCount() > 0) return bounds.result().toRect();
        return ShellApp::instance().window().bounds().value_or(QRectF()).toRect();
    }
    QString mainTitle() const override { return ShellApp::instance().mainTitle(); }
    bool showsSurface() const override { return ShellApp::instance().window().isOpen(); }
    QFuture<void> closeSurface() override { return ShellApp::instance().close(); }
    void openInboxFrom() override { ShellApp::instance().openInboxFrom(); }
    void showSecondLaunch() override { ShellApp::instance().showSecondLaunch(); }
    void trayClick() override { ShellApp::instance().trayClick(); }
    void takeLoginError(const QString& text) override { ShellApp::instance().takeLoginError(text); }
    // The platform window manager's blur, registered by `createAppShell`.
    void attachSurfaces() override {
        if (surfaces_) return;
        surfaces_ = ShellSurfacesPlugin::attach(ShellApp::instance(), ItsmRuntime::running(), shellToastPort());
    }
    void windowBlurred() override {
        if (!blur_) blur_.emplace(ShellApp::instance());
        blur_->onWindowBlur();
    }

private:
    Broadcast<bool> messageChanges_;
    std::unique_ptr<TrayFacilityPort> tray_;
    std::optional<_BlurListener> blur_;
    std::unique_ptr<ShellSurfacesPlugin> surfaces_;  // kept for the life of the process
};

}  // namespace

ShellApp& ShellApp::instance() {
    // Kept for the life of the process and never torn down: timers and listeners of other
    // services may still reach it while they go at exit.
    static auto* host = new _AppHost(VPNManager::instance(), VpnService::instance(), GlobalData::instance());
    static ShellToastPort* toasts = &shellToastPort();
    static auto* windowPort = new _WindowManagerPort();
    static auto* shell = new ShellApp([] {
        ShellAppParts parts;
        parts.host = host;
        parts.toastPort = toasts;
        parts.windowPort = windowPort;
        parts.sessions = &ItsmSessionHub::app();
        parts.signIn = &signInReachability();
        parts.engineReachability = [](ItsmEngine&) -> ItsmReachability* {
            ItsmRuntime* runtime = ItsmRuntime::current();
            return runtime != nullptr ? &runtime->client().reachability() : nullptr;
        };
        parts.loginSucceeded = [] { return AuthManager::instance().loggedIn(); };
        parts.pollCurrent = [] { ItsmRuntime::pollCurrent(); };
        parts.setupHolds = [] { return _setupHoldsWindow(); };
        parts.showItsmMessage = [] { itsmShowMessage(); };
        parts.websiteAddress = QStringLiteral(VARN_WEBSITE_URL);
        return parts;
    }());
    return *shell;
}

void installShellApp() {
    static ShellAppEntry entry;
    setAppShellMaker([]() -> AppShell& { return entry; });
    MessageController::setPopupHandler([](const std::shared_ptr<const MessageModel>& message) {
        ShellApp::instance().handlePopup(message);
    });
}
