#pragma once
// The app's start inside its native host: the long-lived services come up in a fixed order,
// then the root view runs until the app ends. Each step is a call on `AppStartSteps`, so the
// order and the window rule can be checked with a recording fake.

#include <QString>

#include <functional>

class AppStartSteps {
public:
    virtual ~AppStartSteps() = default;

    virtual void initializeBinding() = 0;
    // Registers the daemon-message controller permanently (its init hook subscribes) and asks
    // it to subscribe once more.
    virtual void createMessageController() = 0;
    virtual void initializeWindowManager() = 0;
    virtual void loadConfig() = 0;
    virtual void logStarted() = 0;
    virtual void initSentry() = 0;
    virtual void registerExitSignals() = 0;
    virtual void installMacosHooks() = 0;
    // The kept setup-completed marker; may raise.
    virtual bool readSetupCompleted() = 0;
    // Calls `onReady` once the window may be shown, before it returns.
    virtual void waitUntilReadyToShow(const std::function<void()>& onReady) = 0;
    virtual void setUpLocalNotifications(const QString& appName) = 0;
    virtual void showAndFocusWindow() = 0;
    virtual void loadBrand() = 0;
    virtual void pointAltGuardAtItsmLog() = 0;
    // Starts ITSM without waiting for it.
    virtual void startItsm() = 0;
    // Runs the root view until the app ends; its exit status.
    virtual int runRootView() = 0;
};

// Runs the steps in order; the window shows at start only while setup has not completed (after
// setup the app starts hidden, as a menu-bar app). Answers the root view's exit status.
int runAppStart(AppStartSteps& steps);
