#include "app/host/permissions_channel.h"

#include <QStringList>

PermissionsChannel::PermissionsChannel(HostMarkers markers, Log log, std::function<void()> showWindow)
    : markers_(std::move(markers)), log_(std::move(log)), showWindow_(std::move(showWindow)) {}

void PermissionsChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    (void)args;
    if (method == u"checkSystemExtension") {
        reply(MethodReply::of(markers_.word(QStringLiteral("system_extension"), QStringLiteral("unknown"))));
        return;
    }
    if (method == u"checkVpnConfig") {
        reply(MethodReply::of(markers_.read(QStringLiteral("vpn_config")).has_value()));
        return;
    }
    // The setup screen takes the window back while it may be hidden (the user left setup long
    // ago): as on the Mac, the window comes to the front.
    if (method == u"showMainWindow" && showWindow_) {
        showWindow_();
        reply(MethodReply::of(QVariant()));
        return;
    }
    static const QStringList kActions{QStringLiteral("activateSystemExtension"), QStringLiteral("openSystemExtensionSettings"),
                                      QStringLiteral("provisionVpnConfig"), QStringLiteral("showMainWindow")};
    if (kActions.contains(method)) {
        if (log_) log_(QStringLiteral("Permissions: the Mac would run \"%1\" here; nothing changed").arg(method));
        reply(MethodReply::of(QVariant()));
        return;
    }
    reply(MethodReply::notImplemented());
}
