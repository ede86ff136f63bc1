#include "app/permissions/small_file.h"

#include <QFile>
#include <QFileInfo>

std::optional<QByteArray> readSmallFile(const QString& path, qint64 limit) {
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // One byte past the limit tells an oversized file from one exactly at it.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit || file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}
