// The Linux host's start-up channels: one app per home (a later start hands "secondLaunch" to
// the running one), the renderer's classification and the file picker's filter; and the
// permission service's certificate row asking the root-certificate channel.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>

#include <future>
#include <optional>

#include "app/host/app_instance.h"
#include "app/host/file_picker_channel.h"
#include "app/host/render_info_channel.h"
#include "app/host/root_ca_channel.h"
#include "app/host/host_marker.h"
#include "app/native/channel_names.h"
#include "app/permissions/permission_service.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

using namespace std::chrono_literals;

namespace {

TEST(RenderInfoTest, ClassificationRows) {
    struct Row {
        const char* name;
        RenderProbe probe;
        bool software;
        QString renderer;
        QString why;
    };
    const std::vector<Row> rows{
        {"offscreen platform", {"offscreen", false, "", ""}, true, "none", "offscreen platform"},
        {"no context", {"xcb", false, "", ""}, true, "none", "no GL context"},
        {"llvmpipe", {"xcb", true, "Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)"}, true, "llvmpipe (LLVM 15.0.6, 256 bits)",
         "software rasteriser"},
        {"softpipe", {"wayland", true, "Mesa", "softpipe"}, true, "softpipe", "software rasteriser"},
        {"a GPU", {"xcb", true, "Intel", "Mesa Intel(R) UHD Graphics 620"}, false, "Mesa Intel(R) UHD Graphics 620",
         "hardware renderer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QVariantMap info = renderInfoFor(row.probe);
        EXPECT_EQ(info.value("software").toBool(), row.software);
        EXPECT_EQ(info.value("renderer").toString(), row.renderer);
        EXPECT_EQ(info.value("why").toString(), row.why);
        EXPECT_TRUE(info.contains("vendor"));
    }
}

TEST(RenderInfoTest, TheChannelAnswersOnlyTheRenderInfoPhase) {
    RenderInfoChannel channel;
    std::optional<MethodReply> reply;
    channel.invoke("glassMorph", QVariantMap{{"phase", "other"}}, [&](MethodReply answer) { reply = answer; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReply::Kind::NotImplemented);
    channel.invoke("unknown", QVariantMap{{"phase", "renderInfo"}}, [&](MethodReply answer) { reply = answer; });
    EXPECT_EQ(reply->kind, MethodReply::Kind::NotImplemented);
}

TEST(FilePickerChannelTest, NameFilterRows) {
    EXPECT_EQ(FilePickerChannel::nameFilter({"png", "jpg", "mp4"}), "Attachments (*.png *.jpg *.mp4)");
    // Only plain extensions reach the dialog's filter.
    EXPECT_EQ(FilePickerChannel::nameFilter({"png", "*", "a b", "x);(y", ""}), "Attachments (*.png)");
    EXPECT_EQ(FilePickerChannel::nameFilter({}), "All files (*)");
}

class AppInstanceTest : public ::testing::Test {
protected:
    QString socketPath() const { return root.path() + "/instance.sock"; }

    // A later start in another thread (its own blocking socket), as a second process would be.
    std::future<AppInstance::Claim> laterStart() {
        return std::async(std::launch::async, [path = socketPath()] {
            AppInstance later(path, {});
            return later.claim(10000);
        });
    }

    AppTestRoot root;
};

TEST_F(AppInstanceTest, TheFirstStartListensAndALaterOneHandsOverSecondLaunch) {
    QStringList received;
    AppInstance first(socketPath(), [&](const QString& method) { received << method; });
    ASSERT_EQ(first.claim(200), AppInstance::Claim::first);

    auto later = laterStart();
    ASSERT_TRUE(waitUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(later.get(), AppInstance::Claim::handedOver);
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{"secondLaunch"});

    auto again = laterStart();
    ASSERT_TRUE(waitUntil([&] { return again.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(again.get(), AppInstance::Claim::handedOver);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
}

TEST_F(AppInstanceTest, ASocketLeftByAnInstanceThatEndedIsTakenOver) {
    AppTestRoot::writeFile(socketPath(), "left over");
    QStringList received;
    AppInstance first(socketPath(), [&](const QString& method) { received << method; });
    ASSERT_EQ(first.claim(200), AppInstance::Claim::first);
    auto later = laterStart();
    ASSERT_TRUE(waitUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(later.get(), AppInstance::Claim::handedOver);
    ASSERT_TRUE(waitUntil([&] { return received == QStringList{"secondLaunch"}; }));
}

TEST_F(AppInstanceTest, TheSocketIsTheUsersOnlyAndNamedForTheHome) {
    AppInstance first(socketPath(), {});
    ASSERT_EQ(first.claim(200), AppInstance::Claim::first);
    const QFile::Permissions others = QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup;
    EXPECT_EQ(QFile(socketPath()).permissions() & others, QFile::Permissions());

    const QString mine = appInstanceSocketPath();
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", home + "-other");
    EXPECT_NE(appInstanceSocketPath(), mine);
    qputenv("HOME", home);
    EXPECT_EQ(appInstanceSocketPath(), mine);
}

TEST(CertificateCheckTest, TheCertificateRowAsksTheRootCertificatesTrust) {
    struct Row {
        const char* name;
        std::optional<QByteArray> marker;
        bool granted;
    };
    for (const Row& row : {Row{"trusted", QByteArray("trusted\n"), true}, Row{"untrusted", QByteArray("untrusted\n"), false},
                           Row{"absent", QByteArray("absent\n"), false}, Row{"no marker", std::nullopt, false}}) {
        SCOPED_TRACE(row.name);
        AppTestRoot root;
        HostChannels channels;
        setHostChannels(&channels);
        const QString marker = hostMarkerPath("root_ca_trust");
        channels.setMethodHandler(channel_names::kRootCa, std::make_shared<RootCaChannel>(marker));
        if (row.marker) AppTestRoot::writeFile(marker, *row.marker);
        std::optional<bool> granted;
        PermissionService::instance().check(PermissionId::certificate, [&](bool answer) { granted = answer; });
        ASSERT_TRUE(waitUntil([&] { return granted.has_value(); }));
        EXPECT_EQ(*granted, row.granted);
        setHostChannels(nullptr);
    }
}

}  // namespace
