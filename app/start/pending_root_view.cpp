/*
 * Brings up the window, shell, sign-in and certificate checks once, then follows the permission
 * gate. The shell is made first because sign-in errors and gate changes are passed to it. The
 * first frame is queued to the event loop, so whatever waits for it does not run inside that call.
 */
#include "app/start/pending_root_view.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "app/cert/certificate_process.h"
#include "app/controller/auth_manager.h"
#include "app/controller/controller_registry.h"
#include "app/model/show_text.h"
#include "app/native/app_window.h"
#include "app/pending_subsystems.h"
#include "app/permissions/permission_service.h"
#include "app/permissions/permissions_controller.h"
#include "app/service/app_logger.h"
#include "app/start/app_shell.h"
#include "app/start/one_shot_completer.h"
#include "app/start/setup_window.h"

PendingRootView::PendingRootView(Parts parts) : parts_(std::move(parts)) {}

// The lambdas put off touching the process-wide managers until start() calls them.
PendingRootView::PendingRootView(std::function<QWidget*()> makeContent)
    : PendingRootView(Parts{
          [] { AuthManager::instance().setupAuthIsolate(); },
          [] { CertificateProcess::instance().setupCertificateProcessIsolate(); },
          [] { return std::make_unique<PermissionsController>(); },
          std::move(makeContent),
      }) {}

void PendingRootView::start() {
    if (started_) return;
    started_ = true;
    appWindow().setPreventClose(true);
    // The shell creates the tray as it attaches.
    createAppShell().attach();
    if (parts_.makeContent) appWindow().setContent(parts_.makeContent());
    // The first frame is drawn once the main loop runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { _appFirstFrame().complete(); }, Qt::QueuedConnection);
    // An error is handed over and then cleared, so it reaches the shell once; if the clearing
    // notifies this listener again, the blank check stops it there.
    ShowText::instance().addListener([] {
        if (!ShowText::instance().error().trimmed().isEmpty()) {
            createAppShell().takeLoginError(ShowText::instance().error());
            ShowText::instance().updateError(QString());
        }
    });
    parts_.startSignIn();
    parts_.startCertificateChecks();

    // The permission gate.
    auto& permissions = ControllerRegistry::instance().put(parts_.makePermissions());
    setupRequired_ = permissions.setupRequired.changes().listen([this](bool required) { setupRequiredChanged(required); });
    pendingSubsystems().startRootView();
    AppLogger::instance().logInfo(QStringLiteral("Root view: started"));
}

void PendingRootView::setupRequiredChanged(bool required) {
    if (required) {
        if (auto* permissions = ControllerRegistry::instance().find<PermissionsController>()) permissions->focusFirstBreach();
        onSetupTakesWindow();
        PermissionService::instance().showMainWindow();
        pendingSubsystems().gateSetupRequiredChanged(true);
    } else {
        // The gate is told before the window is released, the reverse of the order above; the
        // release hides the window and then acts as a tray click on the shell.
        pendingSubsystems().gateSetupRequiredChanged(false);
        onSetupReleasedWindow(true);
    }
}
