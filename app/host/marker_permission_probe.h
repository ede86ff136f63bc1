#pragma once
// The permission probe on this build: the profile counts as installed when the `profile` marker
// holds the agent's profile identifier; "open" logs what the Mac would open and changes nothing.

#include <functional>

#include "app/host/host_markers.h"
#include "app/permissions/permission_probe.h"

class MarkerPermissionProbe final : public PermissionProbe {
public:
    using Log = std::function<void(const QString&)>;

    // The identifier the installed profile carries: the agent's team id + ".com.varn.security".
    static QString profileIdentifier();

    MarkerPermissionProbe(HostMarkers markers, Log log);
    void profileInstalled(std::function<void(bool)> done) override;
    void open(const QString& target, std::function<void(std::optional<QString>)> done) override;

private:
    HostMarkers markers_;
    Log log_;
};
