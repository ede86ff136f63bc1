/*
 * Hands an https address to the desktop over the host channel and boils the reply down to one
 * bool; a refused address is answered at once without using the channel.
 */
#include "app/itsm/data/shell_open.h"

#include <QPromise>
#include <QUrl>

#include <memory>

#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"

bool isDesktopOpenable(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

QFuture<bool> openThroughDesktopShell(const QString& address) {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> answer = promise->future();
    if (!isDesktopOpenable(address)) {
        // Here only the scheme is logged, not the address.
        const QString scheme = QUrl(address).scheme();
        AppLogger::instance().logWarning(QStringLiteral("Shell: %1 address not opened").arg(scheme.isEmpty() ? QStringLiteral("unknown") : scheme));
        promise->addResult(false);
        promise->finish();
        return answer;
    }
    MethodChannel(channel_names::kShellOpen).invoke(QStringLiteral("open"), address, [promise](const MethodReply& reply) {
        bool opened = false;
        if (reply.kind == MethodReply::Kind::Value) {
            // A reply that is not a bool, such as an empty one, counts as not opened.
            opened = reply.value.typeId() == QMetaType::Bool && reply.value.toBool();
        } else if (reply.kind == MethodReply::Kind::PlatformError) {
            AppLogger::instance().logWarning(QStringLiteral("Shell: the desktop did not open the address: ") +
                                             describeError(AppError::platformChannel(reply.errorCode, reply.errorMessage)));
        }
        promise->addResult(opened);
        promise->finish();
    });
    return answer;
}
