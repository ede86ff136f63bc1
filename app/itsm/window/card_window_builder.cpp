#include "app/itsm/window/card_window_builder.h"

#include <QObject>
#include <QPromise>

#include "app/itsm/app/app_main_window.h"
#include "app/itsm/app/itsm_card_corner.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/window/window_mode_controller.h"

QFuture<std::shared_ptr<WindowModeController>> buildItsmCardWindow(ItsmEngine& engine, std::shared_ptr<MainWindowPort> mainWindow,
                                                                   std::function<void()> openInboxFrom, ItsmWindow& window) {
    const std::vector<ItsmHotkey> hotkeys{{11, 79, false}, {15, 79, false}};
    WindowModeController::CardCorner corner = []() -> QFuture<std::optional<ScreenCorner>> {
        const QFuture<ScreenCorner> found = itsmCardCorner();  // answered at once
        return completedFuture([found] { return std::optional<ScreenCorner>(QFuture<ScreenCorner>(found).result()); });
    };
    auto controller = std::make_shared<WindowModeController>(std::move(corner), engine, hotkeys, std::move(openInboxFrom),
                                                             std::move(mainWindow), window);
    auto promise = std::make_shared<QPromise<std::shared_ptr<WindowModeController>>>();
    promise->start();
    QFuture<std::shared_ptr<WindowModeController>> answer = promise->future();
    const QFuture<void> ready = controller->init();
    static QObject context;
    whenFinished(&context, ready, [controller, promise] {
        promise->addResult(controller);
        promise->finish();
    });
    return answer;
}

void installItsmCardWindow() { ItsmRuntime::cardWindowBuilder() = buildItsmCardWindow; }
