#include "app/start/setup_window.h"

#include <QCoreApplication>
#include <QPromise>

#include <memory>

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

namespace {

void turnTaskbarPresenceOn(const std::shared_ptr<QPromise<void>>& done) {
    try {
        macTaskbarPresence(true);
    } catch (...) {
    }
    done->finish();
}

// After the shell's surface is off screen: the card moves into the main window before the Dock
// presence returns; a failed move is swallowed like every other step here.
void moveCardsThenTaskbar(const std::shared_ptr<QPromise<void>>& done) {
    try {
        WindowModeHandle* cards = ItsmRuntime::windowHandle().value();
        if (cards != nullptr && cards->mode() == ItsmViewMode::widget) {
            const QFuture<QVariantMap> moved = ItsmWindow::instance().enterMain(true, std::nullopt, std::nullopt);
            whenFinished(QCoreApplication::instance(), moved, [done] { turnTaskbarPresenceOn(done); });
            return;
        }
    } catch (...) {
    }
    turnTaskbarPresenceOn(done);
}

}  // namespace

QFuture<void> onSetupTakesWindow() {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> answer = done->future();
    try {
        AppShell& shell = createAppShell();
        // The shell hides its window at the end of its close (a main page first shrinks away);
        // the setup screen shows the window only once that hide is behind it.
        if (shell.showsSurface()) {
            whenFinished(QCoreApplication::instance(), guardedCall([&shell] { return shell.closeSurface(); }),
                         [done] { moveCardsThenTaskbar(done); });
            return answer;
        }
    } catch (...) {
        // The setup screen shows whatever state the window was left in.
    }
    moveCardsThenTaskbar(done);
    return answer;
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
