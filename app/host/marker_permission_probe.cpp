#include "app/host/marker_permission_probe.h"

#include "selfProtection/AgentTeamId.h"

QString MarkerPermissionProbe::profileIdentifier() {
    return QString::fromLatin1(kAgentTeamId) + QStringLiteral(".com.varn.security");
}

MarkerPermissionProbe::MarkerPermissionProbe(HostMarkers markers, Log log)
    : markers_(std::move(markers)), log_(std::move(log)) {}

void MarkerPermissionProbe::profileInstalled(std::function<void(bool)> done) {
    const auto bytes = markers_.read(QStringLiteral("profile"));
    done(bytes && bytes->contains(profileIdentifier().toUtf8()));
}

void MarkerPermissionProbe::open(const QString& target, std::function<void(std::optional<QString>)> done) {
    if (log_) log_(QStringLiteral("Permissions: the Mac would open \"%1\" here; nothing changed").arg(target));
    done(std::nullopt);
}
