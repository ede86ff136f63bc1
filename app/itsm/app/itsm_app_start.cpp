#include "app/itsm/app/itsm_app_start.h"

#include <QCoreApplication>

#include <memory>

#include "app/config/config_manager.h"
#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/app/app_main_window.h"
#include "app/itsm/data/itsm_folder.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/app/main_window_card_fallback.h"
#include "app/itsm/window/window_mode_controller.h"
#include "app/shell/data/app_json_policy.h"

namespace {

std::unique_ptr<MainWindowCardFallback>& fallback() {
    static std::unique_ptr<MainWindowCardFallback> kept;
    return kept;
}

}  // namespace

MainWindowCardFallback* itsmMainWindowFallback() { return fallback().get(); }

QFuture<void> itsmShowMessage() {
    if (WindowModeHandle* cards = ItsmRuntime::windowHandle().value()) return cards->showMessage();
    ItsmEngine* engine = ItsmRuntime::running().value();
    if (engine == nullptr || !engine->current() || !fallback()) return completedFuture([] {});
    return fallback()->showNow();
}

QFuture<bool> itsmMainWindowVisible(const std::function<bool()>& check) {
    return completedFuture([&check] { return check(); });
}

QFuture<void> attachKeptAppJson(ItsmStore& store) {
    return completedFuture([&store] {
        const std::shared_ptr<ItsmFolder> files = store.files();
        AppJsonPolicy::instance().attachStore(store.directory(), [files](const QString& name, const QByteArray& bytes) {
            files->writeAtomic(name, bytes).waitForFinished();
        });
    });
}

QFuture<void> startItsm(std::function<QFuture<QRect>()> mainBounds, std::function<QString()> mainTitle,
                        std::function<bool()> isMainVisible, std::function<void()> openInboxFrom,
                        std::function<QFuture<void>()> showMain, ItsmRuntime::Parts parts) {
    ItsmBackendConfig config;
    config.address = ConfigManager::getServerAddress();
    config.port = ItsmConfig::safeBackendPort(ConfigManager::getServerPort());
    config.fallbackIp = ConfigManager::getServerIP();
    auto port = std::make_shared<_AppMainWindow>(showMain, std::move(mainBounds), std::move(mainTitle), std::move(isMainVisible));

    // Qt's quit cannot wait for the stop: it only starts it (the orderly exit stops ITSM first).
    static bool detachHooked = false;
    if (!detachHooked && QCoreApplication::instance() != nullptr) {
        detachHooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { ItsmLifecycle::app().detach(); });
    }

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> answer = promise->future();
    const QFuture<ItsmRuntime*> started =
        ItsmRuntime::start(config, attachKeptAppJson, port, openInboxFrom, std::move(parts));
    static QObject context;
    whenFinished(&context, started, [started, promise, openInboxFrom, showMain] {
        try {
            ItsmRuntime* runtime = QFuture<ItsmRuntime*>(started).result();
            if (runtime != nullptr && ItsmRuntime::window().value() == nullptr) {
                fallback() = MainWindowCardFallback::forEngine(runtime->engine(), openInboxFrom, showMain);
                fallback()->attach();
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return answer;
}
