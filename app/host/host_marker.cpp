#include "app/host/host_marker.h"

#include <QFile>
#include <QFileInfo>

#include <string>

#include "app/constants/app_paths.h"

QString hostMarkerPath(std::string_view name) {
    const std::string fixed = std::string("/Library/Application Support/VarnSecure/host/") + std::string(name);
    return app_paths::resolve(fixed);
}

HostMarker readHostMarker(const QString& place) {
    const QFileInfo info(place);
    if (!info.exists() && !info.isSymLink()) return {};
    HostMarker marker;
    QFile file(place);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        marker.state = HostMarker::State::Unreadable;
        marker.error = info.isFile() ? file.errorString() : QStringLiteral("not a file");
        return marker;
    }
    const QByteArray bytes = file.read(HostMarker::kMaxBytes + 1);
    if (bytes.size() > HostMarker::kMaxBytes) {
        marker.state = HostMarker::State::Oversized;
        marker.error = QStringLiteral("more than %1 bytes").arg(HostMarker::kMaxBytes);
        return marker;
    }
    if (file.error() != QFileDevice::NoError) {
        marker.state = HostMarker::State::Unreadable;
        marker.error = file.errorString();
        return marker;
    }
    marker.state = HostMarker::State::Present;
    marker.text = QString::fromUtf8(bytes).trimmed();
    return marker;
}
