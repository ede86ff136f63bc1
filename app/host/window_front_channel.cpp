#include "app/host/window_front_channel.h"

#include <QApplication>
#include <QVariantMap>
#include <QWidget>

void WindowFrontChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    if (method != QLatin1String("bringWindowToFront")) {
        reply(MethodReply::notImplemented());
        return;
    }
    const QString title = args.toMap().value(QStringLiteral("title")).toString();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == title) {
            window->raise();
            window->activateWindow();
            reply(MethodReply::of(true));
            return;
        }
    }
    reply(MethodReply::platformError(QStringLiteral("NOT_FOUND"), QStringLiteral("no open window has that title")));
}
