// The Linux stand-in of the root-certificate check: what the marker file holds, or why it cannot
// be used, becomes the native answer; the app's side then maps it.
#include "app/host/root_ca_channel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include "app/cert/root_ca_native.h"
#include "app/host/host_marker.h"
#include "app/native/channel_names.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// What stands at the marker path before the check: nothing, a file with the row's bytes, or a
// folder, which cannot be read as a file and so gives the unreadable case.
enum class Fixture { None, Text, Folder };

// Each row fixes the result at two levels: `kind` and `answer` are the raw channel reply, `status`
// is what the app makes of it. The two can differ, as "TRUSTED" is a valid reply but an
// indeterminate status.
struct Row {
    const char* name;
    Fixture fixture;
    QByteArray bytes;
    MethodReply::Kind kind;
    QString answer;  // when a value
    RootCaStatus status;
};

// `root` is declared first, so the test root exists before `marker` computes its path. The
// destructor takes back the global channel pointer before `channels` is destroyed.
class RootCaChannelTest : public ::testing::TestWithParam<Row> {
protected:
    RootCaChannelTest() {
        setHostChannels(&channels);
        channels.setMethodHandler(channel_names::kRootCa, std::make_shared<RootCaChannel>(marker));
    }
    ~RootCaChannelTest() override { setHostChannels(nullptr); }

    AppTestRoot root;
    HostChannels channels;
    const QString marker = hostMarkerPath("root_ca_trust");
};

// The marker is read twice, first through the plain method channel and then through RootCaNative.
// Both have to answer inside the call, since nothing turns the event loop here.
TEST_P(RootCaChannelTest, AnswersFromTheMarker) {
    const Row& row = GetParam();
    if (row.fixture == Fixture::Text) AppTestRoot::writeFile(marker, row.bytes);
    if (row.fixture == Fixture::Folder) {
        ASSERT_TRUE(QDir().mkpath(marker));
    }

    std::optional<MethodReply> reply;
    MethodChannel(channel_names::kRootCa).invoke(QStringLiteral("verifyRootCATrust"), {}, [&](MethodReply r) { reply = r; });
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, row.kind);
    if (row.kind == MethodReply::Kind::Value) {
        EXPECT_EQ(reply->value.toString(), row.answer);
    }

    std::optional<RootCaStatus> status;
    RootCaNative::verify([&](RootCaStatus s) { status = s; });
    EXPECT_EQ(status, row.status);
}

// The size limit counts the raw bytes before trimming: 4089 spaces plus the 7 of "trusted" make
// 4096 and pass, while 7 plus 4090 make 4097 and give an error. The words are case sensitive. A
// missing file answers "absent", but an empty one answers an empty text and is indeterminate.
INSTANTIATE_TEST_SUITE_P(
    Markers, RootCaChannelTest,
    ::testing::Values(
        Row{"missing", Fixture::None, {}, MethodReply::Kind::Value, "absent", RootCaStatus::absent},
        Row{"trusted", Fixture::Text, "trusted\n", MethodReply::Kind::Value, "trusted", RootCaStatus::trusted},
        Row{"untrusted", Fixture::Text, "untrusted", MethodReply::Kind::Value, "untrusted", RootCaStatus::untrusted},
        Row{"absent", Fixture::Text, " absent \n", MethodReply::Kind::Value, "absent", RootCaStatus::absent},
        Row{"capitals", Fixture::Text, "TRUSTED", MethodReply::Kind::Value, "TRUSTED", RootCaStatus::indeterminate},
        Row{"empty", Fixture::Text, "", MethodReply::Kind::Value, "", RootCaStatus::indeterminate},
        Row{"atTheLimit", Fixture::Text, QByteArray(4089, ' ') + "trusted", MethodReply::Kind::Value, "trusted",
            RootCaStatus::trusted},
        Row{"oversized", Fixture::Text, "trusted" + QByteArray(4090, ' '), MethodReply::Kind::PlatformError, {},
            RootCaStatus::indeterminate},
        Row{"unreadable", Fixture::Folder, {}, MethodReply::Kind::PlatformError, {}, RootCaStatus::indeterminate}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// An unknown method is reported as not implemented instead of as a failure. After the check that
// follows it, neither the marker nor even its folder may exist, so asking for the status must not
// create anything on the way.
TEST(RootCaChannel, OtherMethodsHaveNoNativeSideAndNothingIsWritten) {
    AppTestRoot root;
    const QString marker = hostMarkerPath("root_ca_trust");
    RootCaChannel channel(marker);
    std::optional<MethodReply> reply;
    channel.invoke(QStringLiteral("installRootCA"), {}, [&](MethodReply r) { reply = r; });
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, MethodReply::Kind::NotImplemented);
    channel.invoke(QStringLiteral("verifyRootCATrust"), {}, [&](MethodReply r) { reply = r; });
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(QFile::exists(QFileInfo(marker).path()));
}

}  // namespace
