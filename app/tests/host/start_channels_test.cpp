// The Linux host's start-up channels: one app per home (a later start hands "secondLaunch" to
// the running one when it is the same program of the same user; the socket's folder private), the renderer's classification and the file picker's filter; and the
// permission service's certificate row asking the root-certificate channel.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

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

TEST_F(AppInstanceTest, TheSocketIsTheUsersOnlyAndNamedForTheHomeAndTheProgram) {
    AppInstance first(socketPath(), {});
    ASSERT_EQ(first.claim(200), AppInstance::Claim::first);
    const QFile::Permissions others = QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup;
    EXPECT_EQ(QFile(socketPath()).permissions() & others, QFile::Permissions());

    const QString app = QStringLiteral("/Applications/VarnSecure.app/Contents/MacOS/VarnSecure");
    const QString mine = appInstanceSocketPath("/run/user/501", "/Users/a", app);
    EXPECT_TRUE(mine.startsWith("/run/user/501/varn-app-")) << mine;
    EXPECT_EQ(appInstanceSocketPath("/run/user/501", "/Users/a", app), mine);
    EXPECT_NE(appInstanceSocketPath("/run/user/501", "/Users/b", app), mine);
    EXPECT_NE(appInstanceSocketPath("/run/user/501", "/Users/a", "/elsewhere/VarnSecure.app/Contents/MacOS/VarnSecure"), mine);
    // The two parts cannot trade characters.
    EXPECT_NE(appInstanceSocketPath("/f", "/Users/a/", "Applications/x"), appInstanceSocketPath("/f", "/Users/a", "/Applications/x"));
}

// A listener that is not this program of this user hears nothing: the later start runs on
// with a warning, and the listener's socket stays.
TEST_F(AppInstanceTest, AListenerOfAnotherProgramOrUserIsNotToldAndTheLaterStartRunsOn) {
    struct Row {
        const char* name;
        std::optional<SocketPeer> peer;
        const char* reason;
    };
    const QString me = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const Row rows[] = {
        {"another user", SocketPeer{::geteuid() + 1, me}, "it runs as user "},
        {"another program", SocketPeer{::geteuid(), QStringLiteral("/usr/bin/python3")}, "it is another program (/usr/bin/python3)"},
        {"an unknown program", SocketPeer{::geteuid(), QString()}, "it is another program (unknown)"},
        {"an unknown process", std::nullopt, "its process is unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList received;
        AppInstance first(socketPath(), [&](const QString& method) { received << method; });
        ASSERT_EQ(first.claim(200), AppInstance::Claim::first);
        auto later = std::async(std::launch::async, [&] {
            QStringList lines;
            AppInstance stranger(socketPath(), {}, {}, [&](int) { return row.peer; });
            const AppInstance::Claim claim = stranger.claim(10000, [&](const QString& line) { lines << line; });
            return std::make_pair(claim, lines);
        });
        ASSERT_TRUE(waitUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
        const auto [claim, lines] = later.get();
        EXPECT_EQ(claim, AppInstance::Claim::first);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains("is not this app (" + QString::fromLatin1(row.reason))) << lines[0];
        EXPECT_TRUE(received.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(socketPath()));
    }
}

// The socket's folder is this user's alone, or there is no guard (never a shared place).
TEST_F(AppInstanceTest, TheSocketFolderIsCreatedPrivateAndRefusedWhenOthersCouldUseIt) {
    struct Row {
        const char* name;
        std::function<void(const QByteArray& path)> prepare;
        const char* refusal;  // nullptr: usable
        bool needsRoot = false;
    };
    const Row rows[] = {
        {"missing: created 0700", [](const QByteArray&) {}, nullptr},
        {"private already", [](const QByteArray& p) { ::mkdir(p.constData(), 0700); }, nullptr},
        {"another user's", [](const QByteArray& p) { ::mkdir(p.constData(), 0700); ASSERT_EQ(::chown(p.constData(), 65534, 65534), 0); },
         "belongs to user 65534", true},
        {"world writable", [](const QByteArray& p) { ::mkdir(p.constData(), 0700); ::chmod(p.constData(), 01777); },
         "is open to other users (mode 1777)"},
        {"group readable", [](const QByteArray& p) { ::mkdir(p.constData(), 0700); ::chmod(p.constData(), 0750); },
         "is open to other users (mode 0750)"},
        {"a link to a private folder", [](const QByteArray& p) { ::mkdir((p + "-real").constData(), 0700); ASSERT_EQ(::symlink((p + "-real").constData(), p.constData()), 0); },
         "is not a folder"},
        {"a file", [](const QByteArray& p) { AppTestRoot::writeFile(QString::fromUtf8(p), "x"); }, "is not a folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        const QString folder = root.path() + "/run-" + QString::number(&row - rows);
        const QByteArray path = QFile::encodeName(folder);
        row.prepare(path);
        const std::optional<QString> refusal = privateFolderRefusal(folder);
        if (row.refusal == nullptr) {
            EXPECT_FALSE(refusal.has_value()) << refusal->toStdString();
            struct stat status{};
            ASSERT_EQ(::lstat(path.constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0700u);
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_TRUE(refusal->contains(QString::fromLatin1(row.refusal))) << refusal->toStdString();
        }
    }
}

// The real peer reader: the listener in this process is this program of this user.
TEST_F(AppInstanceTest, ThePeerOfAListenerInThisProcessIsThisProgramAndUser) {
    QStringList received;
    AppInstance first(socketPath(), [&](const QString& method) { received << method; });
    ASSERT_EQ(first.claim(200), AppInstance::Claim::first);
    std::optional<SocketPeer> peer;
    auto later = std::async(std::launch::async, [&] {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(10000)) peer = readSocketPeer(static_cast<int>(socket.socketDescriptor()));
    });
    ASSERT_TRUE(waitUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
    later.get();
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->program, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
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
