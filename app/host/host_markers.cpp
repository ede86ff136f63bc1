#include "app/host/host_markers.h"

#include "app/constants/app_paths.h"
#include "app/permissions/small_file.h"

HostMarkers::HostMarkers() : folder_(app_paths::resolve(kHostMarkerDir)) {}
HostMarkers::HostMarkers(QString folder) : folder_(std::move(folder)) {}

std::optional<QByteArray> HostMarkers::read(const QString& name) const {
    QString path = folder_;
    if (!path.endsWith(u'/')) path += u'/';
    return readSmallFile(path + name);
}

QString HostMarkers::word(const QString& name, const QString& fallback) const {
    const auto bytes = read(name);
    const QString text = bytes ? QString::fromUtf8(*bytes).trimmed() : QString();
    return text.isEmpty() ? fallback : text;
}
