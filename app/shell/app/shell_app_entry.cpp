#include "app/shell/app/shell_app_entry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSysInfo>
#include <QUrl>

#include "app/controller/auth_manager.h"
#include "app/controller/controller_registry.h"
#include "app/controller/message_controller.h"
#include "app/controller/vpn_manager.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/shell_open.h"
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
#include "app/shell/app/shell_startup.h"
#include "app/shell/app/shell_tray.h"
#include "app/shell/app/shell_window_port.h"
#include "app/start/app_shell.h"
#include "app/start/setup_window.h"

#ifndef VARN_WEBSITE_URL
#error "VARN_WEBSITE_URL is set by the build"
#endif

namespace {

// The shell's view of the app: facts, log, clipboard, website, connect and the VPN's streams.
class _AppHost final : public ShellHost {
public:
    _AppHost() {
        VPNManager& vpn = VPNManager::instance();
        statusSubscription_ = vpn.status().changes().listen([this](const QString& word) { vpnStatuses.send(word); });
        stoppedSubscription_ = vpn.userStopped().changes().listen([this](bool) { vpnFlags.send(true); });
        switchSubscription_ = vpn.orgFeature().changes().listen([this](const std::optional<QString>&) { vpnFlags.send(true); });
    }

    ShellFacts readFacts() override {
        ShellFacts facts;
        facts.hostName = QSysInfo::machineHostName();
        facts.osVersion = deviceOsVersion();
        if (HostPlatform::detected.appVersionSource() == AppVersionSource::config) facts.appVersion = configAppVersion().value_or(QString());
        const GlobalData& identity = GlobalData::instance();
        facts.userName = identity.userName().value_or(QString());
        facts.hardwareId = identity.hardwareId().value_or(QString());
        VPNManager& vpn = VPNManager::instance();
        facts.secureAccessSwitch = vpn.orgFeature().value();
        facts.userStopped = vpn.userStopped().value();
        return facts;
    }
    void log(const QString& line, bool warning) override {
        if (warning) {
            itsmWarn(line);
        } else {
            AppLogger::instance().logInfo(line);
        }
    }
    void copy(const QString& text) override {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }
    void clearServiceMessages() override {
        if (auto* messages = ControllerRegistry::instance().find<MessageController>()) messages->clearMessages();
    }
    QFuture<bool> openWebsite(const QString& address) override {
        const QUrl url(address);
        QFuture<bool> opened = openThroughDesktopShell(address);
        return opened.then(&context_, [this, url](bool done) {
            if (!done) log(QStringLiteral("Shell: ") + url.host() + QStringLiteral(" not opened"), true);
            return done;
        });
    }
    void userConnect() override { VPNManager::instance().userConnect(); }
    QString vpnStatus() override { return VPNManager::instance().status().value(); }
    void setToastActivation(std::function<void(const QString&)> listener) override {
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

private:
    std::optional<int> clickListener_;
    QObject context_;
    Broadcast<QString>::Subscription statusSubscription_;
    Broadcast<bool>::Subscription stoppedSubscription_;
    Broadcast<std::optional<QString>>::Subscription switchSubscription_;
};

class TrayFacilityPort final : public ShellTrayPort {
public:
    QFuture<void> apply(const ShellTrayView& view, RowChosen onRow) override { return port_.apply(view, std::move(onRow)); }

private:
    SystemTrayPort port_;
};

// The start-up's calls, on the real coordinator.
class ShellAppEntry final : public AppShell {
public:
    void attach() override {
        ShellApp& shell = ShellApp::instance();
        if (shell.attached()) return;
        auto* messages = ControllerRegistry::instance().find<MessageController>();
        if (messages != nullptr) messages->addListener([this] { messageChanges_.send(true); });
        shell.attach(
            &messageChanges_,
            [] {
                auto* controller = ControllerRegistry::instance().find<MessageController>();
                return controller != nullptr ? controller->messages() : QList<std::shared_ptr<const MessageModel>>{};
            },
            startTray());
    }
    void showMain() override { ShellApp::instance().showMain(); }
    QRect mainBounds() override {
        const QFuture<QRectF> bounds = ShellApp::instance().mainBounds();
        if (bounds.isFinished() && bounds.resultCount() > 0) return bounds.result().toRect();
        return ShellApp::instance().window().bounds().value_or(QRectF()).toRect();
    }
    QString mainTitle() const override { return ShellApp::instance().mainTitle(); }
    bool showsSurface() const override { return ShellApp::instance().window().isOpen(); }
    void closeSurface() override { ShellApp::instance().close(); }
    void openInboxFrom() override { ShellApp::instance().openInboxFrom(); }
    void showSecondLaunch() override { ShellApp::instance().showSecondLaunch(); }
    void trayClick() override { ShellApp::instance().trayClick(); }
    void takeLoginError(const QString& text) override { ShellApp::instance().takeLoginError(text); }
    void windowBlurred() override { ShellApp::instance().window().onBlur(); }

private:
    ShellTrayPort* startTray() {
        AppLogger::instance().logInfo(QStringLiteral("Initialize system tray."));
        TrayFacility& facility = trayFacility();
        const bool ready = facility.init(TrayIconState{}.pngPath(TaskbarTheme::light), QStringLiteral("Varn"));
        AppLogger::instance().logInfo(QStringLiteral("System tray initialized: ") + (ready ? QStringLiteral("true") : QStringLiteral("false")));
        if (!ready) return nullptr;
        facility.onEvent([&facility](const QString& event) {
            try {
                switch (trayRouteForKind(event, TrayKind::anchoredItem)) {
                case TrayRoute::shellToggle:
                    if (_setupHoldsWindow()) {
                        appWindow().show();
                        appWindow().focus();
                    } else {
                        ShellApp::instance().trayClick();
                    }
                    break;
                case TrayRoute::menu:
                    if (_setupHoldsWindow()) {
                        appWindow().show();
                        appWindow().focus();
                    } else {
                        facility.popUpMenu();
                    }
                    break;
                case TrayRoute::none: break;
                }
            } catch (...) {
                reportFailure(QStringLiteral("Shell: tray event failed"), std::current_exception(), StackTrace::here());
            }
        });
        tray_ = std::make_unique<TrayFacilityPort>();
        return tray_.get();
    }

    Broadcast<bool> messageChanges_;
    std::unique_ptr<TrayFacilityPort> tray_;
};

// Until the surfaces plug-in takes them over, the shell reads the protection policy's summary,
// fingerprint and tip switch from the policy holder itself and rebuilds on each change of it.
void joinProtectionPolicy(ShellApp& shell) {
    AppJsonPolicy& policy = AppJsonPolicy::instance();
    static ShellSurfacesPlugin plugin(policy);
    shell.setSummarySource([] { return plugin.summary().current(); }, &plugin);
    shell.setFingerprintSource([] { return readyFuture(plugin.policyFingerprint().value_or(QString())); });
    shell.tipSource = [&policy]() -> std::optional<bool> {
        const auto& report = policy.report();
        if (!report || report->tipOfTheDay == OptionalFlag::Unset) return std::nullopt;
        return report->tipOfTheDay == OptionalFlag::On;
    };
    policy.addListener([&shell] { shell.refresh(); });
}

}  // namespace

ShellApp& ShellApp::instance() {
    // Kept for the life of the process and never torn down: timers and listeners of other
    // services may still reach it while they go at exit.
    static auto* host = new _AppHost();
    static auto* toasts = new _OverlayToastPort();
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
    static const bool protectionJoined = [] {
        joinProtectionPolicy(*shell);
        return true;
    }();
    (void)protectionJoined;
    return *shell;
}

void installShellApp() {
    static ShellAppEntry entry;
    setAppShellMaker([]() -> AppShell& { return entry; });
    MessageController::setPopupHandler([](const std::shared_ptr<const MessageModel>& message) {
        ShellApp::instance().handlePopup(message);
    });
}
