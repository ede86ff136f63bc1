/*
 * Switches between the app's content and the setup screen as the controller's setupRequired flag
 * changes, and moves the native window along with it. The widget side changes at once in build,
 * while the window side is queued in windowSteps_ as ordered steps. The first frame decides who
 * gets the window at start-up; after that, each flag change queues a take or a release. dispose
 * ends the listening and turns a frame callback still pending into a no-op.
 */
#include "app/permissions/permission_gate.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStackedLayout>

#include "app/controller/controller_registry.h"
#include "app/itsm/itsm_runtime.h"
#include "app/native/app_window.h"
#include "app/permissions/permission_service.h"
#include "app/permissions/permissions_controller.h"
#include "app/permissions/setup_screen.h"
#include "app/service/app_logger.h"
#include "app/start/setup_window.h"

namespace {

// One window-manager call of a window step; its failure does not stop the others.
template <class Call>
void swallowed(Call call) {
    try {
        call();
    } catch (...) {
    }
}

QFuture<void> done() { return completedFuture([] {}); }

}  // namespace

PermissionGate::PermissionGate(QWidget* child, Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)), child_(child), stack_(new QStackedLayout(this)),
      windowSteps_(this, QStringLiteral("PermissionGate: window step failed")) {
    stack_->setContentsMargins(0, 0, 0, 0);
    if (child_ != nullptr) stack_->addWidget(child_);

    // 1. The controller, registered for the whole process; its start-up loads the preferences,
    // refreshes every permission and starts the periodic refresh.
    std::unique_ptr<PermissionsController> made =
        parts_.makeController ? parts_.makeController() : std::make_unique<PermissionsController>();
    // Ownership moves into put and the gate keeps a plain pointer. It is set before the listeners
    // and build below, which use it.
    controller_ = &ControllerRegistry::instance().put(std::move(made));
    // 2. The exit request.
    lifecycleListener_ = ItsmLifecycle::app().listen(
        [this]() -> QFuture<void> {
            // The lifecycle listener returns no value, so the answer is dropped and only
            // completion is passed on.
            return didRequestAppExit().then([](bool) {});
        },
        [] {});
    // 3. The first frame settles who holds the window.
    QMetaObject::invokeMethod(this, [this] { settleFirstFrame(); }, Qt::QueuedConnection);
    // 4. Every later change of the flag.
    worker_ = controller_->setupRequired.changes().listen([this](bool required) { setupRequiredChanged(required); });
    // Shows the setup screen straight away if the flag is already set; the native window waits for
    // the first frame.
    build();
}

PermissionGate::~PermissionGate() { dispose(); }

void PermissionGate::settleFirstFrame() {
    if (disposed_ || settled_) return;
    appWindow().requestFrame([this, alive = QPointer<PermissionGate>(this)] {
        // Tested again because the gate may have gone between the request and the paint. The
        // QPointer comes first, since reading disposed_ needs a living object.
        if (alive.isNull() || disposed_ || settled_) return;
        settled_ = true;
        if (controller_->setupRequired.value()) {
            takeWindow();
        } else {
            // No layout is undone on this path, unlike a release in setupRequiredChanged, which
            // first queues _releaseSetupWindowLayout and then passes true.
            windowSteps_.add([] {
                onSetupReleasedWindow(false);
                return done();
            });
        }
    });
}

void PermissionGate::setupRequiredChanged(bool required) {
    // Runs first so that the setup screen exists by the time focusFirstBreach is called.
    build();
    if (required) {
        controller_->focusFirstBreach();
        takeWindow();
        return;
    }
    // Queued ahead of the hand-over, so that the setup minimum does not limit the size the shell
    // gives its window.
    windowSteps_.add([this] { return _releaseSetupWindowLayout(); });
    windowSteps_.add([] {
        AppLogger::instance().logInfo(QStringLiteral("Setup: every permission is granted; the window goes back to the shell"));
        onSetupReleasedWindow(true);
        return done();
    });
}

void PermissionGate::takeWindow() {
    windowSteps_.add([] { return onSetupTakesWindow(); });
    windowSteps_.add([this] {
        swallowed([this] { (parts_.service != nullptr ? *parts_.service : PermissionService::instance()).showMainWindow(); });
        return done();
    });
    windowSteps_.add([this] { return _applySetupWindowLayout(); });
}

QFuture<void> PermissionGate::_applySetupWindowLayout() {
    AppWindow& window = appWindow();
    swallowed([&] { window.setAlwaysOnTop(false); });
    // The limits change before the frame, because an earlier, smaller maximum could clamp the
    // setup size.
    swallowed([&] { window.setMaximumSize(QSizeF(kUnbounded, kUnbounded)); });
    swallowed([&] { window.setMinimumSize(QSizeF(kSetupMinimum)); });
    // Keeps the top-left corner and changes only the size; centring follows, as it depends on the
    // new size.
    swallowed([&] { window.setFrameGeometry(QRectF(window.frameGeometry().topLeft(), QSizeF(kSetupSize))); });
    swallowed([&] { window.centerOnPointerDisplay(); });
    swallowed([&] {
        // Read back from the window, so the log shows the size actually reached rather than the
        // one requested.
        const QSizeF size = window.frameGeometry().size();
        AppLogger::instance().logInfo(QStringLiteral("Setup: the setup screen holds the window (%1 x %2)").arg(size.width()).arg(size.height()));
    });
    return done();
}

QFuture<void> PermissionGate::_releaseSetupWindowLayout() {
    AppWindow& window = appWindow();
    swallowed([&] { window.setAlwaysOnTop(false); });
    // Only the minimum and the on-top state are reset; the frame keeps its setup size until
    // something else changes it.
    swallowed([&] { window.setMinimumSize(QSizeF(0, 0)); });
    return done();
}

// Can be called repeatedly: with the flag set and the screen already present no branch applies, so
// a second call keeps the same screen and its state.
void PermissionGate::build() {
    const bool setup = controller_ != nullptr && controller_->setupRequired.value();
    if (setup && setup_ == nullptr) {
        setup_ = new SetupScreen(*controller_);
        stack_->addWidget(setup_);
        stack_->setCurrentWidget(setup_);
    } else if (!setup && setup_ != nullptr) {
        QWidget* leaving = setup_;
        // Cleared before the switch, so a build entered meanwhile finds no screen to remove a
        // second time.
        setup_ = nullptr;
        if (child_ != nullptr) stack_->setCurrentWidget(child_);
        stack_->removeWidget(leaving);
        leaving->hide();
        // Deferred because the flag may have changed during one of the screen's own event
        // handlers, which must finish before the widget is destroyed.
        leaving->deleteLater();
    } else if (!setup && child_ != nullptr) {
        stack_->setCurrentWidget(child_);
    }
}

QFuture<bool> PermissionGate::didRequestAppExit() {
    // Polling stops as soon as exit is requested, and nothing here starts it again. The answer is
    // an immediate yes.
    if (controller_ != nullptr) controller_->stopPolling();
    return completedFuture([] { return true; });
}

void PermissionGate::dispose() {
    // The destructor calls this too, so an earlier explicit dispose makes that second run do
    // nothing.
    if (disposed_) return;
    disposed_ = true;
    if (lifecycleListener_) ItsmLifecycle::app().remove(*lifecycleListener_);
    lifecycleListener_.reset();
    // Drops the flag's listener, whose callback uses this gate.
    worker_ = {};
}
