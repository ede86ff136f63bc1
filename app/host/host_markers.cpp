#include "app/host/host_markers.h"

#include "app/host/host_marker.h"

HostMarkers::HostMarkers() : folder_(hostMarkerPath("")) {}
HostMarkers::HostMarkers(QString folder) : folder_(std::move(folder)) {}

std::optional<QByteArray> HostMarkers::read(const QString& name) const {
    QString path = folder_;
    if (!path.endsWith(u'/')) path += u'/';
    const HostMarker marker = readHostMarker(path + name);
    if (marker.state != HostMarker::State::Present) return std::nullopt;
    return marker.text.toUtf8();
}

QString HostMarkers::word(const QString& name, const QString& fallback) const {
    const auto bytes = read(name);
    const QString text = bytes ? QString::fromUtf8(*bytes) : QString();
    return text.isEmpty() ? fallback : text;
}
