// The trust check's answers: only the three exact words name a state; everything else, and a
// missing or failing native side, is indeterminate and counts as trusted.
#include "app/cert/root_ca_native.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

class ScriptedRootCa : public MethodHandler {
public:
    explicit ScriptedRootCa(MethodReply answer) : answer_(std::move(answer)) {}
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
        (void)args;
        lastMethod = method;
        reply(answer_);
    }
    QString lastMethod;

private:
    MethodReply answer_;
};

struct Row {
    const char* name;
    std::optional<MethodReply> answer;  // none: no native side
    RootCaStatus status;
    bool trusted;
};

class RootCaNativeTest : public ::testing::TestWithParam<Row> {
protected:
    RootCaNativeTest() { setHostChannels(&channels); }
    ~RootCaNativeTest() override { setHostChannels(nullptr); }
    HostChannels channels;
};

TEST_P(RootCaNativeTest, MapsTheNativeAnswer) {
    const Row& row = GetParam();
    std::shared_ptr<ScriptedRootCa> native;
    if (row.answer) {
        native = std::make_shared<ScriptedRootCa>(*row.answer);
        channels.setMethodHandler(channel_names::kRootCa, native);
    }
    std::optional<RootCaStatus> status;
    std::optional<bool> trusted;
    RootCaNative::verify([&](RootCaStatus answer) { status = answer; });
    RootCaNative::isTrusted([&](bool answer) { trusted = answer; });
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(trusted.has_value());
    EXPECT_EQ(*status, row.status);
    EXPECT_EQ(*trusted, row.trusted);
    if (native) {
        EXPECT_EQ(native->lastMethod, QStringLiteral("verifyRootCATrust"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RootCaNativeTest,
    ::testing::Values(Row{"trusted", MethodReply::of(QStringLiteral("trusted")), RootCaStatus::trusted, true},
                      Row{"untrusted", MethodReply::of(QStringLiteral("untrusted")), RootCaStatus::untrusted, false},
                      Row{"absent", MethodReply::of(QStringLiteral("absent")), RootCaStatus::absent, false},
                      Row{"capitals", MethodReply::of(QStringLiteral("TRUSTED")), RootCaStatus::indeterminate, true},
                      Row{"capitalAbsent", MethodReply::of(QStringLiteral("Absent")), RootCaStatus::indeterminate, true},
                      Row{"padded", MethodReply::of(QStringLiteral(" untrusted")), RootCaStatus::indeterminate, true},
                      Row{"otherWord", MethodReply::of(QStringLiteral("revoked")), RootCaStatus::indeterminate, true},
                      Row{"emptyText", MethodReply::of(QString()), RootCaStatus::indeterminate, true},
                      Row{"nothing", MethodReply::of(QVariant()), RootCaStatus::indeterminate, true},
                      Row{"notAText", MethodReply::of(QVariant(1)), RootCaStatus::indeterminate, true},
                      Row{"platformError", MethodReply::platformError("E", "keychain locked"), RootCaStatus::indeterminate, true},
                      Row{"notImplemented", MethodReply::notImplemented(), RootCaStatus::indeterminate, true},
                      Row{"noNativeSide", std::nullopt, RootCaStatus::indeterminate, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
