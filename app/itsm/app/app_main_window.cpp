#include "app/itsm/app/app_main_window.h"

#include "app/itsm/app/itsm_app_start.h"

#include <QPromise>
#include <QVariant>

#include <memory>

#include "app/itsm/step_chain.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_error.h"

QFuture<bool> hostWindowFocused() {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> answer = promise->future();
    MethodChannel(channel_names::kItsmHost).invoke(QStringLiteral("isAppFocused"), {}, [promise](MethodReply reply) {
        switch (reply.kind) {
            case MethodReply::Kind::Value:
                promise->addResult(reply.value.toBool());
                break;
            case MethodReply::Kind::PlatformError:
                promise->setException(std::make_exception_ptr(AppError::platformChannel(reply.errorCode, reply.errorMessage)));
                break;
            case MethodReply::Kind::NotImplemented:
                promise->setException(std::make_exception_ptr(AppError::missingNativeSide(QStringLiteral("isAppFocused"))));
                break;
        }
        promise->finish();
    });
    return answer;
}

_AppMainWindow::_AppMainWindow(std::function<QFuture<void>()> showMain, std::function<QFuture<QRect>()> mainBounds,
                               std::function<QString()> mainTitle, std::function<bool()> isMainVisible, Focused focused)
    : showMain_(std::move(showMain)),
      mainBounds_(std::move(mainBounds)),
      mainTitle_(std::move(mainTitle)),
      isMainVisible_(std::move(isMainVisible)),
      focused_(focused ? std::move(focused) : Focused(hostWindowFocused)) {}

QFuture<void> _AppMainWindow::show() { return showMain_(); }

QFuture<bool> _AppMainWindow::isVisible() {
    return itsmMainWindowVisible(isMainVisible_);
}

QFuture<bool> _AppMainWindow::isFocused() { return focused_(); }

QString _AppMainWindow::mainTitle() { return mainTitle_(); }

QFuture<QRect> _AppMainWindow::mainBounds() { return mainBounds_(); }
