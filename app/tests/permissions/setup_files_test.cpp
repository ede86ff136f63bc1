// The kept setup progress and the help media of each step.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "app/permissions/setup_media.h"
#include "app/permissions/setup_prefs.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// Checks two small pieces that the setup flow rests on: the choice of help picture or video for a
// permission, and the progress kept as files in a folder. The media choice is a plain function of
// the permission and the system version text, so it is tested from a table. The preferences are
// written through one call and read back through another, with files also planted by hand to cover
// damaged content.
TEST(SetupMediaTest, TheExtensionVideoFollowsTheMajorVersion) {
    struct Row {
        const char* osText;
        const char* asset;
    };
    // The major version is the first number in the text, with or without words before it. 26 gives
    // tahoe and 15 gives sequoia, while 14 and texts without a number fall back to ventura. The
    // last entry is too large for a 64-bit integer and must still count as a new system.
    const Row rows[] = {
        {"26.0", "assets/setup/videos/tahoe.mp4"},
        {"Version 26.1 (Build 25B78)", "assets/setup/videos/tahoe.mp4"},
        {"15.6.1", "assets/setup/videos/sequoia.mp4"},
        {"14.7", "assets/setup/videos/ventura.mp4"},
        {"Darwin", "assets/setup/videos/ventura.mp4"},
        {"", "assets/setup/videos/ventura.mp4"},
        {"99999999999999999999", "assets/setup/videos/tahoe.mp4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.osText);
        const SetupMedia media = SetupMedia::forPermission(PermissionId::systemExtension, row.osText);
        EXPECT_EQ(media.kind, SetupMedia::Kind::video);
        EXPECT_EQ(media.asset, row.asset);
    }
    EXPECT_EQ(SetupMedia::forPermission(PermissionId::profile, "26"),
              (SetupMedia{SetupMedia::Kind::picture, "assets/setup/profile.png"}));
    EXPECT_EQ(SetupMedia::forPermission(PermissionId::fullDiskAccess, "26"),
              (SetupMedia{SetupMedia::Kind::video, "assets/setup/videos/full_disk_access.mp4"}));
}

class SetupPrefsTest : public ::testing::Test {
protected:
    QString folder() const { return root.path() + QStringLiteral("/prefs"); }
    AppTestRoot root;
};

TEST_F(SetupPrefsTest, ReportedNamesRoundTripAndUnknownOnesAreSkipped) {
    SetupPrefs prefs(folder());
    EXPECT_TRUE(prefs.getReportedApproved().empty());
    prefs.setReportedApproved({PermissionId::vpnConfig, PermissionId::profile});
    EXPECT_EQ(AppTestRoot::readFile(folder() + "/setup_reported_approved"), "profile,vpnConfig");
    EXPECT_EQ(prefs.getReportedApproved(), (std::set<PermissionId>{PermissionId::profile, PermissionId::vpnConfig}));

    // Empty and unknown entries are dropped one by one, and the spaces around a name are trimmed.
    AppTestRoot::writeFile(folder() + "/setup_reported_approved", "certificate,,nonsense, fullDiskAccess ");
    EXPECT_EQ(prefs.getReportedApproved(), (std::set<PermissionId>{PermissionId::certificate, PermissionId::fullDiskAccess}));
}

TEST_F(SetupPrefsTest, AnOversizedOrUnreadableKeptListReadsEmpty) {
    SetupPrefs prefs(folder());
    // The 5008 bytes begin with a valid name, so an empty result shows that the whole file is
    // refused for its size and not read in part.
    AppTestRoot::writeFile(folder() + "/setup_reported_approved", QByteArray("profile,") + QByteArray(5000, ','));
    EXPECT_TRUE(prefs.getReportedApproved().empty());
    QFile::remove(folder() + "/setup_reported_approved");
    ASSERT_TRUE(QDir().mkpath(folder() + "/setup_reported_approved"));  // a folder in its place
    EXPECT_TRUE(prefs.getReportedApproved().empty());
    prefs.setReportedApproved({PermissionId::profile});  // cannot replace a folder: swallowed
    EXPECT_TRUE(QFileInfo(folder() + "/setup_reported_approved").isDir());
}

TEST_F(SetupPrefsTest, TheCompletedMarkerComesAndGoesAndDoNotRemindIsOnlyRead) {
    SetupPrefs prefs(folder());
    EXPECT_FALSE(prefs.getSetupCompleted());
    prefs.setSetupCompleted(true);
    EXPECT_TRUE(prefs.getSetupCompleted());
    prefs.setSetupCompleted(false);
    EXPECT_FALSE(prefs.getSetupCompleted());
    prefs.setSetupCompleted(false);  // already gone: nothing to do
    EXPECT_FALSE(prefs.getDoNotRemind());
    // The file is empty: its presence alone is the answer.
    AppTestRoot::writeFile(folder() + "/setup_do_not_remind", {});
    EXPECT_TRUE(prefs.getDoNotRemind());
}

// Without an explicit folder the path is built from the home folder, which here lies under the
// test root.
TEST_F(SetupPrefsTest, TheDefaultFolderIsThePerUserSupportFolder) {
    SetupPrefs prefs;
    prefs.setSetupCompleted(true);
    EXPECT_TRUE(QFileInfo::exists(root.home() + "/Library/Application Support/VarnSecure/setup_completed"));
    EXPECT_TRUE(prefs.getSetupCompleted());
}

}  // namespace
