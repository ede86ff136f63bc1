/*
 * Checks an address and hands it to the opener, whose result becomes the reply; a refused address
 * never reaches the opener.
 */
#include "app/host/shell_open_channel.h"

#include <QDesktopServices>

ShellOpenChannel::ShellOpenChannel(Opener opener) : opener_(std::move(opener)) {
    if (!opener_) opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void ShellOpenChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    if (method != u"open") return reply(MethodReply::notImplemented());
    if (args.typeId() != QMetaType::QString) return reply(MethodReply::of(false));
    const QUrl url(args.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) return reply(MethodReply::of(false));
    reply(MethodReply::of(opener_(url)));
}
