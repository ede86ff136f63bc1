#include "app/host/itsm_host_channel.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QVariantMap>

ItsmHostChannel::ItsmHostChannel(Opener opener) : opener_(std::move(opener)) {
    if (!opener_) opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void ItsmHostChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    if (method == QLatin1String("openUrl")) {
        const QUrl url(args.toMap().value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            reply(MethodReply::platformError(QStringLiteral("BAD_URL"), QStringLiteral("not an absolute address")));
            return;
        }
        reply(MethodReply::of(opener_(url)));
        return;
    }
    if (method == QLatin1String("isAppFocused")) {
        reply(MethodReply::of(QGuiApplication::focusWindow() != nullptr));
        return;
    }
    reply(MethodReply::notImplemented());
}
