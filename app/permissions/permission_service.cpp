#include "app/permissions/permission_service.h"

#include <QFile>
#include <QFileInfo>

#include "app/constants/app_paths.h"
#include "app/service/app_error.h"
#include "paths/ZephPaths.h"

bool PermissionService::isFullDiskAccessGranted() {
    const QString place = app_paths::resolve(zeph::paths::kFdaStatusFile);
    if (!QFileInfo::exists(place)) return false;
    QFile file(place);
    if (!QFileInfo(place).isFile() || !file.open(QIODevice::ReadOnly)) {
        throw AppError(AppErrorKind::FileSystem, QStringLiteral("cannot read %1: %2").arg(place, file.errorString()));
    }
    // The file holds one word; a longer one is not the daemon's.
    const QByteArray text = file.read(64);
    return QString::fromUtf8(text).trimmed().startsWith(u'1');
}
