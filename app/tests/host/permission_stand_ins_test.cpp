// The permission checks on this build: the host's permissions channel and probe read the marker
// files, and the service answers from them; the certificate request's limit and failure texts.
#include <gtest/gtest.h>

#include <QDir>

#include <optional>

#include "app/constants/app_paths.h"
#include "app/host/host_marker.h"
#include "app/host/host_markers.h"
#include "app/host/marker_permission_probe.h"
#include "app/host/permissions_channel.h"
#include "app/native/channel_names.h"
#include "app/permissions/permission_service.h"
#include "app/tests/fakes/linked_daemon.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Puts the channel and the probe in place of the real host and lets PermissionService answer from
// marker files. Both take a line sink, and both sinks append to `logged`, so a test sees one list
// in call order, whichever of the two wrote a line.
class PermissionStandInsTest : public LoggerFixture {
protected:
    // Members are complete before this body runs, so the handler and the probe can be handed out
    // here. The probe is passed as a plain pointer to a setting that outlives the fixture, which
    // is why the destructor has to clear it.
    PermissionStandInsTest() {
        writeSettings();
        readyLogger();
        link.channels.setMethodHandler(channel_names::kPermissions,
                                       std::make_shared<PermissionsChannel>(HostMarkers(), [this](const QString& line) { logged << line; }));
        setPermissionProbe(&probe);
    }
    // A destructor body runs before the members go, so the pointer is cleared while `probe` still
    // exists. Without this, the next test in the process could ask a destroyed probe.
    ~PermissionStandInsTest() override { setPermissionProbe(nullptr); }

    // An empty marker name gives the folder itself. Names are appended to the result directly, so
    // it has to end with a separator.
    QString markerDir() const { return hostMarkerPath(""); }
    void mark(const QString& name, const QByteArray& bytes) { AppTestRoot::writeFile(markerDir() + name, bytes); }

    // The callback writes to a local by reference, so it must not be kept beyond the call. If no
    // answer comes, the expectation fails the test, and a row that wants false cannot pass just
    // because false is the fallback.
    bool check(PermissionId id) {
        std::optional<bool> answer;
        PermissionService::instance().check(id, [&](bool granted) { answer = granted; });
        EXPECT_TRUE(answer.has_value());  // the stand-ins answer inside the call
        return answer.value_or(false);
    }
    // Should no answer come, the text stays empty and differs from both "unknown" and a marker's
    // word, so the comparisons in the tests still fail.
    QString extensionStatus() {
        QString status;
        PermissionService::instance().systemExtensionStatus([&](const QString& text) { status = text; });
        return status;
    }

    // Members are built in this order and destroyed in reverse: `probe` comes after `logged`
    // because its line sink appends there, so the list outlives the probe that writes to it.
    LinkedDaemon link;
    QStringList logged;
    MarkerPermissionProbe probe{HostMarkers(), [this](const QString& line) { logged << line; }};
};

// Each row asks the service again after changing the file, so the same probe has to read the
// marker at every check. An answer remembered from an earlier row would break the rows that follow
// it.
TEST_F(PermissionStandInsTest, MarkerTablePerCheck) {
    struct Row {
        const char* what;
        const char* marker;
        std::optional<QByteArray> bytes;  // nullopt: missing
        PermissionId id;
        bool granted;
    };
    // The matching profile line comes first and 5000 bytes of filler follow, 5029 bytes in all. A
    // reader that cut the file at its limit would still find the match and grant, so the expected
    // refusal shows that an oversized marker is rejected as a whole.
    const QByteArray oversized = QByteArray("V4RNTEAM01.com.varn.security\n") + QByteArray(5000, 'x');
    // The profile needs its full line, team prefix included, but may stand among others. The
    // extension needs the word "enabled". For the vpn marker the content does not matter, so an
    // empty file grants, but the size does: 4096 bytes are accepted and 4097 are not.
    const Row rows[] = {
        {"profile listed among others", "profile", QByteArray("com.other\nV4RNTEAM01.com.varn.security\n"), PermissionId::profile, true},
        {"another team's profile", "profile", QByteArray("OTHERTEAM.com.varn.security"), PermissionId::profile, false},
        {"no profile marker", "profile", std::nullopt, PermissionId::profile, false},
        {"oversized profile marker", "profile", oversized, PermissionId::profile, false},
        {"extension enabled", "system_extension", QByteArray("enabled\n"), PermissionId::systemExtension, true},
        {"extension waiting", "system_extension", QByteArray("waitingForUser"), PermissionId::systemExtension, false},
        {"no extension marker", "system_extension", std::nullopt, PermissionId::systemExtension, false},
        {"vpn configured", "vpn_config", QByteArray(), PermissionId::vpnConfig, true},
        {"no vpn marker", "vpn_config", std::nullopt, PermissionId::vpnConfig, false},
        {"oversized vpn marker", "vpn_config", QByteArray(4097, '1'), PermissionId::vpnConfig, false},
        {"vpn marker at the limit", "vpn_config", QByteArray(4096, '1'), PermissionId::vpnConfig, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Rows share marker names, so the file of the row before is removed first. The result is
        // ignored because the file may not be there, as in the first row.
        QFile::remove(markerDir() + row.marker);
        // This tests whether the optional holds a value, not whether the bytes are empty: the "vpn
        // configured" row therefore writes an empty file, while a nullopt row leaves none.
        if (row.bytes) mark(row.marker, *row.bytes);
        EXPECT_EQ(check(row.id), row.granted);
    }
}

// Surrounding white space is trimmed, so "  disabled \n" reads as "disabled". A missing file, one
// that is blank after trimming and one of 5000 bytes, over the limit, all come out as "unknown"
// rather than as an empty text or an error.
TEST_F(PermissionStandInsTest, TheExtensionStatusIsTheMarkersWordOrUnknown) {
    EXPECT_EQ(extensionStatus(), "unknown");
    mark("system_extension", "  disabled \n");
    EXPECT_EQ(extensionStatus(), "disabled");
    mark("system_extension", "\n");
    EXPECT_EQ(extensionStatus(), "unknown");
    mark("system_extension", QByteArray(5000, 'e'));
    EXPECT_EQ(extensionStatus(), "unknown");
}

// The vpn check is the telling one: it grants on an empty file, so a probe that only asked whether
// the path exists would grant on a folder too.
TEST_F(PermissionStandInsTest, AMarkerThatIsNotAFileCountsAsMissing) {
    // Running as root reads any mode, so an unreadable marker is made as a folder in its place.
    for (const char* name : {"profile", "system_extension", "vpn_config"}) ASSERT_TRUE(QDir().mkpath(markerDir() + name));
    EXPECT_FALSE(check(PermissionId::profile));
    EXPECT_FALSE(check(PermissionId::systemExtension));
    EXPECT_FALSE(check(PermissionId::vpnConfig));
    EXPECT_EQ(extensionStatus(), "unknown");
}

// Two questions are answered from one file. Its presence alone means the app is listed, even when
// it holds "0"; access counts as granted only once the trimmed content is "1", so " 1\n" passes.
TEST_F(PermissionStandInsTest, FullDiskAccessFollowsTheDaemonsStatusFile) {
    const QString status = app_paths::resolve("/Library/Application Support/VarnSecure/fda_status");
    std::optional<bool> listed;
    PermissionService::instance().isListedForFullDiskAccess([&](bool on) { listed = on; });
    EXPECT_EQ(listed, false);
    AppTestRoot::writeFile(status, "0\n");
    // `listed` still holds false from the first call, so seeing true here also proves that this
    // second call answered.
    PermissionService::instance().isListedForFullDiskAccess([&](bool on) { listed = on; });
    EXPECT_EQ(listed, true);
    EXPECT_FALSE(check(PermissionId::fullDiskAccess));
    AppTestRoot::writeFile(status, " 1\n");
    EXPECT_TRUE(check(PermissionId::fullDiskAccess));
}

// Six actions must leave six lines and no change in the marker folder. The "showMainWindow" call
// only logs here because the fixture builds its channel without a window callback.
TEST_F(PermissionStandInsTest, ActionsLogWhatTheMacWouldDoAndChangeNothing) {
    const QStringList before = QDir(markerDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    std::vector<std::optional<QString>> errors;
    // The order of this list matters: logged[0] and logged[1] are checked below as the profile and
    // the full disk access requests.
    for (const PermissionId id : {PermissionId::profile, PermissionId::fullDiskAccess, PermissionId::vpnConfig}) {
        PermissionService::instance().request(id, [&](std::optional<QString> error) { errors.push_back(error); });
    }
    PermissionService::instance().activateSystemExtension();
    PermissionService::instance().openSystemExtensionSettings();
    PermissionService::instance().showMainWindow();
    // An answer of nullopt means no error. Comparing with a vector of three also checks that each
    // request called back exactly once, and did so before this line.
    EXPECT_EQ(errors, (std::vector<std::optional<QString>>(3, std::nullopt)));
    ASSERT_EQ(logged.size(), 6);
    EXPECT_TRUE(logged[0].contains(PermissionService::kProvisioningProfile)) << logged[0];
    EXPECT_TRUE(logged[1].contains(PermissionService::kFullDiskAccessSettings)) << logged[1];
    // These lines are looked up by method name instead of position. Exactly one match is required,
    // so an action logged twice, by the channel and the probe, would be caught.
    for (const char* method : {"provisionVpnConfig", "activateSystemExtension", "openSystemExtensionSettings", "showMainWindow"}) {
        EXPECT_TRUE(logged.filter(method).size() == 1) << method;
    }
    EXPECT_EQ(QDir(markerDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
}

// Given the app's window, "showMainWindow" brings it to the front (the setup screen takes back a
// hidden window) instead of only logging.
TEST(PermissionsChannelTest, ShowMainWindowShowsTheGivenWindow) {
    // Counting calls instead of setting a flag makes a window shown twice fail as well.
    int shown = 0;
    QStringList lines;
    PermissionsChannel channel(HostMarkers(), [&](const QString& line) { lines << line; }, [&] { ++shown; });
    std::optional<MethodReply> answer;
    channel.invoke(QStringLiteral("showMainWindow"), {}, [&](MethodReply reply) { answer = std::move(reply); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, MethodReply::Kind::Value);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(lines.isEmpty()) << lines.join(" | ").toStdString();
}

// Three requests cover the three outcomes in turn: a daemon that stays quiet, a channel with no
// native side, and an answer of success. `why` is reset between them so that a value always
// belongs to the latest request.
TEST_F(PermissionStandInsTest, TheCertificateRequestReportsATimeOutAfterEightSecondsAndOtherFailuresByText) {
    ASSERT_TRUE(link.linked());
    link.daemon.stayQuiet("installCAWithReply:");
    std::optional<QString> why;
    PermissionService::instance().requestCertificate([&](bool, const QString& text) { why = text; });
    // The request has to reach the daemon before the test clock moves; otherwise the time advanced
    // below might pass before there is anything to time out.
    ASSERT_TRUE(waitUntil([&] { return link.daemon.requests().size() == 1; }));
    // 7999 ms must leave the request open and one more makes 8000 ms, the limit. Stepping this way
    // pins the exact boundary without waiting in real time.
    clock.advance(7999ms);
    EXPECT_FALSE(why);
    clock.advance(1ms);
    EXPECT_EQ(why, PermissionService::kCertificateTimeout);

    HostChannels noDaemon;  // no native side for the daemon channel
    // The empty channel set is in place only while the request is made. The linked set returns
    // before the wait, so the call must pick its channels when it starts, and the later request
    // reaches the daemon again.
    setHostChannels(&noDaemon);
    why.reset();
    PermissionService::instance().requestCertificate([&](bool, const QString& text) { why = text; });
    setHostChannels(&link.channels);
    ASSERT_TRUE(waitUntil([&] { return why.has_value(); }));
    EXPECT_TRUE(why->startsWith("MissingNativeSide")) << *why;

    link.daemon.answer("installCAWithReply:", json::array({true, "done"}));
    why.reset();
    PermissionService::instance().requestCertificate([&](bool, const QString& text) { why = text; });
    ASSERT_TRUE(waitUntil([&] { return why.has_value(); }));
    // Success is reported as an empty text, not as a missing one: the optional is filled, and the
    // daemon's own "done" does not come through.
    EXPECT_EQ(why, QString());
}

}  // namespace
