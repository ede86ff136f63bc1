#pragma once
// Decides for the life of the app whether the one window shows the first-run setup screen or the
// shell. It creates and registers the permissions controller and follows its `setupRequired`:
// while setup is required the window is a large, centred, resizable setup window in the Dock;
// once it is not, the window is hidden and handed back to the shell, which opens the tray flyout.
// The window steps of every change run in order on one chain, so two quick changes never mix
// their steps.

#include <QFuture>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/itsm/step_chain.h"
#include "app/model/observable.h"

class PermissionService;
class PermissionsController;
class QStackedLayout;

struct PermissionGateParts {
    // The controller the gate registers (the app's own when empty).
    std::function<std::unique_ptr<PermissionsController>()> makeController;
    // Where the permission channel's "show the main window" goes (the process's when null).
    PermissionService* service = nullptr;
};

class PermissionGate : public QWidget {
public:
    using Parts = PermissionGateParts;

    static constexpr QSize kSetupSize{1020, 720};
    static constexpr QSize kSetupMinimum{880, 640};
    static constexpr int kUnbounded = 100000;

    // `child` (owned) is shown whenever setup is not required.
    explicit PermissionGate(QWidget* child, Parts parts = {}, QWidget* parent = nullptr);
    ~PermissionGate() override;

    QWidget* child() const { return child_; }
    PermissionsController* controller() const { return controller_; }
    // The setup screen while it is shown, else null.
    QWidget* setupScreen() const { return setup_; }
    // Whether the first frame has settled the window yet.
    bool settled() const { return settled_; }
    // True once every window step asked so far has run.
    bool windowIdle() const { return windowSteps_.idle(); }

    // The app asks to exit: polling stops for good and the answer is yes.
    QFuture<bool> didRequestAppExit();
    // The setup window's place and limits, and their release; failures are swallowed.
    QFuture<void> _applySetupWindowLayout();
    QFuture<void> _releaseSetupWindowLayout();
    void dispose();

private:
    void settleFirstFrame();
    void setupRequiredChanged(bool required);
    void takeWindow();
    void build();

    Parts parts_;
    QWidget* child_;
    QWidget* setup_ = nullptr;
    QStackedLayout* stack_;
    PermissionsController* controller_ = nullptr;
    StepChain windowSteps_;
    std::optional<int> lifecycleListener_;
    Broadcast<bool>::Subscription worker_;
    bool settled_ = false;
    bool disposed_ = false;
};
