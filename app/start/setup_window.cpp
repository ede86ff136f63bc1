#include "app/start/setup_window.h"

#include "app/controller/controller_registry.h"
#include "app/itsm/itsm_runtime.h"
#include "app/native/app_window.h"
#include "app/pending_subsystems.h"
#include "app/permissions/permissions_controller.h"
#include "app/platform/macos/macos_shell_setup.h"
#include "app/start/app_shell.h"

bool _setupHoldsWindow() {
    const auto* permissions = ControllerRegistry::instance().find<PermissionsController>();
    return permissions != nullptr && permissions->setupRequired.value();
}

void onSetupTakesWindow() {
    try {
        ShellApp& shell = createAppShell();
        if (shell.showsSurface()) shell.closeSurface();
        PendingSubsystems& pending = pendingSubsystems();
        if (ItsmRuntime::window().value() != nullptr && pending.itsmWindowShowsCards()) pending.itsmWindowEnterMain(true, std::nullopt, std::nullopt);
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
    if (ItsmRuntime::window().value() != nullptr) pendingSubsystems().windowModeReconsider();
    if (justGranted) createAppShell().trayClick();
}
