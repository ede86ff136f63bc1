#include "app/start/setup_window.h"

#include <QCoreApplication>

#include "app/controller/controller_registry.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/window/itsm_window.h"
#include "app/itsm/window/window_mode_controller.h"
#include "app/native/app_window.h"
#include "app/permissions/permissions_controller.h"
#include "app/platform/macos/macos_shell_setup.h"
#include "app/start/app_shell.h"

bool _setupHoldsWindow() {
    const auto* permissions = ControllerRegistry::instance().find<PermissionsController>();
    return permissions != nullptr && permissions->setupRequired.value();
}

bool _mainWindowShownForCards(bool surfaceShows) { return surfaceShows || _setupHoldsWindow(); }

void onSetupTakesWindow() {
    try {
        AppShell& shell = createAppShell();
        if (shell.showsSurface()) shell.closeSurface();
        WindowModeHandle* cards = ItsmRuntime::windowHandle().value();
        if (cards != nullptr && cards->mode() == ItsmViewMode::widget) {
            // The card moves into the main window before the Dock presence returns; a failed move
            // is swallowed like every other step here.
            const QFuture<QVariantMap> moved = ItsmWindow::instance().enterMain(true, std::nullopt, std::nullopt);
            whenFinished(QCoreApplication::instance(), moved, [] {
                try {
                    macTaskbarPresence(true);
                } catch (...) {
                }
            });
            return;
        }
        macTaskbarPresence(true);
    } catch (...) {
        // The setup screen shows whatever state the window was left in.
    }
}

void onSetupReleasedWindow(bool justGranted) {
    try {
        appWindow().hide();
        macTaskbarPresence(false);
    } catch (...) {
    }
    if (WindowModeHandle* cards = ItsmRuntime::windowHandle().value()) {
        try {
            cards->reconsider();
        } catch (...) {
            // A failed re-evaluation leaves the window as it is; the next change asks again.
        }
    }
    if (justGranted) createAppShell().trayClick();
}
