#pragma once
// The host's side of "com.varn.permissions" on this build, from the marker files:
// "checkSystemExtension" answers the `system_extension` marker's word ("unknown" without one),
// "checkVpnConfig" whether the `vpn_config` marker is there. "showMainWindow" shows and focuses
// the app's window through `showWindow` (when given); the other actions log what the Mac would do
// and change nothing.

#include <functional>

#include "app/host/host_markers.h"
#include "app/native/host_channel.h"

class PermissionsChannel final : public MethodHandler {
public:
    using Log = std::function<void(const QString&)>;

    PermissionsChannel(HostMarkers markers, Log log, std::function<void()> showWindow = {});
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;

private:
    HostMarkers markers_;
    Log log_;
    std::function<void()> showWindow_;
};
