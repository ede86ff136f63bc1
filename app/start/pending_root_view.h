#pragma once
// The root view's start and its permission gate, until the shell screens land: what the rest of
// the app needs of them. The window's close button only hides it, the tray and the shell start,
// the first frame completes once the main loop runs, sign-in errors go to the shell, the sign-in
// and certificate tickers start, and the gate registers the permissions controller and moves
// the window whenever setup becomes required or is done.

#include <functional>
#include <memory>

#include "app/model/observable.h"

class PermissionsController;
class QWidget;

class PendingRootView {
public:
    struct Parts {
        std::function<void()> startSignIn;
        std::function<void()> startCertificateChecks;
        std::function<std::unique_ptr<PermissionsController>()> makePermissions;
        // The window's content: the shell's root view (none: the window shows nothing).
        std::function<QWidget*()> makeContent;
    };

    explicit PendingRootView(Parts parts);
    // The app's: the process's sign-in manager, certificate process and permissions, and `makeContent`.
    explicit PendingRootView(std::function<QWidget*()> makeContent = {});

    // Once; the first frame follows on the main loop.
    void start();

private:
    void setupRequiredChanged(bool required);

    Parts parts_;
    bool started_ = false;
    Broadcast<bool>::Subscription setupRequired_;
};
