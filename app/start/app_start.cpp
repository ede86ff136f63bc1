/*
 * Walks the start steps in one fixed order and returns the root view's exit status; the
 * setup-completed flag is stored before the ready callback reads it to decide whether the window
 * shows.
 */
#include "app/start/app_start.h"

#include "app/permissions/setup_completed_flag.h"

int runAppStart(AppStartSteps& steps) {
    steps.initializeBinding();
    steps.createMessageController();
    steps.initializeWindowManager();
    steps.loadConfig();
    steps.logStarted();
    steps.initSentry();
    steps.registerExitSignals();
    steps.installMacosHooks();
    bool completed = false;
    try {
        completed = steps.readSetupCompleted();
    } catch (...) {
        // A marker that cannot be read counts as setup not completed, so the window shows.
        completed = false;
    }
    setSetupCompletedFlag(completed);
    steps.waitUntilReadyToShow([&steps] {
        steps.setUpLocalNotifications(QStringLiteral("Varn"));
        if (!setupCompletedFlag()) steps.showAndFocusWindow();
    });
    steps.loadBrand();
    steps.pointAltGuardAtItsmLog();
    steps.startItsm();
    return steps.runRootView();
}
