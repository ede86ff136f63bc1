#include "app/main/app_root.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QVBoxLayout>

#include "app/cert/certificate_process.h"
#include "app/constants/app_paths.h"
#include "app/controller/auth_manager.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/ui/foundation/keyboard_shortcuts.h"
#include "app/itsm/ui/foundation/os_motion.h"
#include "app/itsm/ui/foundation/keyboard_shortcuts.h"
#include "app/itsm/window/card_host.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/itsm/window/window_switch.h"
#include "app/model/show_text.h"
#include "app/native/app_window.h"
#include "app/native/tray_facility.h"
#include "app/process/app_shutdown.h"
#include "app/service/app_logger.h"
#include "app/service/stack_trace.h"
#include "app/shell/app/shell_startup.h"
#include "app/start/app_shell.h"
#include "app/start/one_shot_completer.h"
#include "app/start/setup_window.h"

MyApp::MyApp(MyAppParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)), shell_(parts_.shell != nullptr ? parts_.shell : &createAppShell()),
      tray_(parts_.tray != nullptr ? parts_.tray : &trayFacility()),
      logger_(parts_.logger != nullptr ? *parts_.logger : AppLogger::instance()) {
    if (!parts_.startSignIn) parts_.startSignIn = [] { AuthManager::instance().setupAuthIsolate(); };
    if (!parts_.startCertificateChecks) {
        parts_.startCertificateChecks = [] { CertificateProcess::instance().setupCertificateProcessIsolate(); };
    }
    if (!parts_.cleanup) {
        parts_.cleanup = [](const QString& reason, std::function<void()> done) { AppShutdown::instance().appCleanup(reason, std::move(done)); };
    }
    if (!parts_.exitProcess) parts_.exitProcess = [] { AppShutdown::instance().exitProcess(0); };
    // English (United States) is the only locale the views are written for.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

    // 1. The lifecycle and the window's close requests.
    std::weak_ptr<bool> alive = alive_;
    lifecycleListener_ = ItsmLifecycle::app().listen([]() { return completedFuture([] {}); },
                                                     [this, alive] {
                                                         if (alive.lock()) didChangeAppLifecycleState(LifecycleState::detached);
                                                     });
    appWindow().onCloseRequest([this, alive] {
        if (alive.lock()) onWindowClose();
    });
    appWindow().setPreventClose(true);

    // 2. The tray first; the shell is attached once the attempt is over, with or without it.
    // The attempt answers on a later turn of the loop, as the platform's tray does: the content
    // below (and with it the permission gate) is in place before the shell looks at the window.
    const QFuture<bool> tray = _initSystemTray();
    QMetaObject::invokeMethod(
        this,
        [this, tray] {
            whenFinished(this, tray, [this, tray] {
                const bool ok = tray.isValid() && tray.resultCount() > 0 && tray.result();
                trayResult_ = ok;
                try {
                    shell_->attach(ok);
                } catch (...) {
                    reportFailure(QStringLiteral("Shell: attach failed"), std::current_exception(), StackTrace::here());
                }
            });
        },
        Qt::QueuedConnection);

    // The content.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build());

    // 3. The first drawn frame lets ITSM start.
    QMetaObject::invokeMethod(
        this,
        [alive] {
            appWindow().requestFrame([alive] {
                if (!alive.lock() || _appFirstFrame().isCompleted()) return;
                AppLogger::instance().logInfo(QStringLiteral("Root view: first frame drawn"));
                _appFirstFrame().complete();
            });
        },
        Qt::QueuedConnection);

    // 4. Sign-in errors.
    ShowText::instance().addListener([this, alive] {
        if (alive.lock() && !disposed_) _takeError(ShowText::instance().error());
    });

    // 5. The tickers.
    parts_.startSignIn();
    parts_.startCertificateChecks();
    logger_.logInfo(QStringLiteral("Root view: started"));
}

MyApp::~MyApp() {
    dispose();
    *alive_ = false;
}

QWidget* MyApp::build() {
    QWidget* shellRoot = parts_.makeShellRoot ? parts_.makeShellRoot() : new QWidget;
    gate_ = new PermissionGate(shellRoot, parts_.gate);
    QWidget* page = parts_.windowBuilder ? parts_.windowBuilder(gate_) : itsmWindowBuilder(gate_);
    auto* keys = new ItsmKeyboardShortcuts(page);
    return new ReducedMotionScope(keys);
}

QFuture<bool> MyApp::_initSystemTray() {
    AppLogger& logger = logger_;
    logger.logInfo(QStringLiteral("Initialize system tray."));
    try {
        const bool ok = tray_->init(app_paths::asset(kTrayIcon.toStdString()), kTrayToolTip);
        logger.logInfo(QStringLiteral("System tray initialized: ") + (ok ? QStringLiteral("true") : QStringLiteral("false")));
        std::weak_ptr<bool> alive = alive_;
        tray_->onEvent([this, alive](const QString& event) {
            if (alive.lock()) trayEvent(event);
        });
        return completedFuture([ok] { return ok; });
    } catch (const std::exception& error) {
        logger.logError(QStringLiteral("Error initializing system tray: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        logger.logError(QStringLiteral("Error initializing system tray: unknown error"));
    }
    return completedFuture([] { return false; });
}

void MyApp::trayEvent(const QString& event) {
    try {
        if (_setupHoldsWindow()) {
            appWindow().show();
            appWindow().focus();
            return;
        }
        switch (trayRouteForKind(event, TrayKind::anchoredItem)) {
        case TrayRoute::shellToggle: shell_->trayClick(); break;
        case TrayRoute::menu: tray_->popUpMenu(); break;
        case TrayRoute::none: break;
        }
    } catch (...) {
        reportFailure(QStringLiteral("Shell: tray event failed"), std::current_exception(), StackTrace::here());
    }
}

void MyApp::_takeError(const QString& text) {
    if (text.trimmed().isEmpty()) return;
    try {
        shell_->takeLoginError(text);
    } catch (...) {
        reportFailure(QStringLiteral("Shell: sign-in error not shown"), std::current_exception(), StackTrace::here());
    }
    // Cleared, so the same text arriving again is a new change.
    ShowText::instance().updateError(QString());
}

void MyApp::cleanup(const QString& reason, std::function<void()> done) {
    try {
        parts_.cleanup(reason, std::move(done));
    } catch (...) {
        reportFailure(QStringLiteral("Cleanup failed"), std::current_exception(), StackTrace::here());
    }
}

QFuture<void> MyApp::onWindowClose() {
    logger_.logInfo(QStringLiteral("Window close requested. Running cleanup before exit."));
    auto finished = std::make_shared<QPromise<void>>();
    finished->start();
    QFuture<void> answer = finished->future();
    cleanup(QStringLiteral("window close"), [finished, exitProcess = parts_.exitProcess] {
        AppWindow& window = appWindow();
        window.setPreventClose(false);
        window.onCloseRequest({});
        window.destroy();
        finished->finish();
        if (exitProcess) exitProcess();
    });
    return answer;
}

void MyApp::didChangeAppLifecycleState(LifecycleState state) {
    if (state != LifecycleState::detached) return;
    logger_.logInfo(QStringLiteral("App is detached. Perform cleanup tasks here"));
    cleanup(QStringLiteral("lifecycle detached"));
}

void MyApp::dispose() {
    if (disposed_) return;
    disposed_ = true;
    if (lifecycleListener_) ItsmLifecycle::app().remove(*lifecycleListener_);
    lifecycleListener_.reset();
    appWindow().onCloseRequest({});
    cleanup(QStringLiteral("root view disposed"));
}
