/*
 * Keeps the setup's few facts as small files in one folder, either the one given or the user's
 * support folder. The yes-or-no facts are told by a file's existence alone, while the approved
 * permissions are a comma-separated list of names. Reading never creates the folder; the writers
 * obtain it through folderForWrite() and give up when that returns an empty path.
 */
#include "app/permissions/setup_prefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "FileReplace.h"
#include "app/constants/app_paths.h"
#include "app/permissions/small_file.h"

namespace {
const QString kSetupCompleted = QStringLiteral("setup_completed");
const QString kReportedApproved = QStringLiteral("setup_reported_approved");
const QString kDoNotRemind = QStringLiteral("setup_do_not_remind");

// Mode 0600 leaves the file to its owner. On failure the result is false and the reason text is
// dropped.
bool writeOwnerOnly(const QString& path, const QByteArray& bytes) {
    std::string why;
    return fileReplace::replaceFileContent(path.toStdString(), std::string_view(bytes.constData(), bytes.size()), why, 0600);
}
}  // namespace

SetupPrefs::SetupPrefs() = default;
SetupPrefs::SetupPrefs(QString folder) : folder_(std::move(folder)) {}

QString SetupPrefs::folderForRead() const { return folder_.isEmpty() ? app_paths::userSupportDir() : folder_; }

QString SetupPrefs::folderForWrite() {
    if (!folder_.isEmpty()) {
        if (!QDir().mkpath(folder_)) return {};
        // Applied on each write, so a folder that already existed is narrowed to its owner as
        // well.
        QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return folder_;
    }
    QString error;
    return app_paths::ensureUserSupportDir(error);
}

bool SetupPrefs::getSetupCompleted() const {
    const QString folder = folderForRead();
    return !folder.isEmpty() && QFileInfo::exists(folder + u'/' + kSetupCompleted);
}

void SetupPrefs::setSetupCompleted(bool completed) {
    if (!completed) {
        // Clearing uses the read path, so no folder is created just to remove a file from it.
        const QString folder = folderForRead();
        if (!folder.isEmpty()) QFile::remove(folder + u'/' + kSetupCompleted);
        return;
    }
    const QString folder = folderForWrite();
    if (folder.isEmpty()) return;
    // The content is empty because getSetupCompleted() looks only at whether the file exists.
    writeOwnerOnly(folder + u'/' + kSetupCompleted, {});
}

bool SetupPrefs::getDoNotRemind() const {
    const QString folder = folderForRead();
    return !folder.isEmpty() && QFileInfo::exists(folder + u'/' + kDoNotRemind);
}

std::set<PermissionId> SetupPrefs::getReportedApproved() const {
    std::set<PermissionId> approved;
    const QString folder = folderForRead();
    if (folder.isEmpty()) return approved;
    const auto bytes = readSmallFile(folder + u'/' + kReportedApproved);
    if (!bytes) return approved;
    // Empty parts and unknown names are skipped, spaces around a name are ignored, and a repeated
    // name counts once.
    for (const QString& name : QString::fromUtf8(*bytes).split(u',', Qt::SkipEmptyParts)) {
        if (const auto id = permissionFromName(name.trimmed())) approved.insert(*id);
    }
    return approved;
}

void SetupPrefs::setReportedApproved(const std::set<PermissionId>& approved) {
    const QString folder = folderForWrite();
    if (folder.isEmpty()) return;
    QStringList names;
    // Walking the fixed list of ids gives the same order for the same set. An empty set writes an
    // empty file, which reads back as an empty set.
    for (const PermissionId id : kAllPermissionIds) {
        if (approved.count(id) != 0) names << permissionName(id);
    }
    writeOwnerOnly(folder + u'/' + kReportedApproved, names.join(u',').toUtf8());
}
