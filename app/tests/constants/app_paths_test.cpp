/*
 * Checks the app's fixed paths and the per-user support folder beneath a test root that each case
 * builds first. Expected paths are spelled out from that root, and the folder's mode is read back
 * with stat instead of being taken from the call's own report.
 */
#include "app/constants/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>

#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

TEST(AppPaths, FixedPathsLieUnderTheRoot) {
    AppTestRoot root;
    EXPECT_EQ(app_paths::asset("assets/config/config.json"),
              root.path() + "/Applications/VarnSecure.app/Contents/Resources/assets/config/config.json");
    EXPECT_EQ(app_paths::enrolmentKeyFile(), root.path() + "/Library/Application Support/VarnSecure/ak.txt");
}

TEST(AppPaths, TheUserFolderIsMadeOwnerOnly) {
    AppTestRoot root;
    QString error;
    const QString dir = app_paths::ensureUserSupportDir(error);
    ASSERT_EQ(dir, root.home() + "/Library/Application Support/VarnSecure") << error.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving 0700: full access for
    // the owner, none for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder left open by someone else is closed again.
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    EXPECT_EQ(app_paths::ensureUserSupportDir(error), dir);
    ::stat(QFile::encodeName(dir).constData(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(AppPaths, AFileInPlaceOfTheUserFolderIsRefused) {
    AppTestRoot root;
    // A plain file holds the folder's name, so the call answers with an empty path and puts the
    // reason in error.
    AppTestRoot::writeFile(app_paths::userSupportDir(), "not a folder");
    QString error;
    EXPECT_EQ(app_paths::ensureUserSupportDir(error), "");
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
