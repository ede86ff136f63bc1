#include "app/itsm/app/app_main_window.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include "app/itsm/step_chain.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_error.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

class FocusAnswer final : public MethodHandler {
public:
    explicit FocusAnswer(MethodReply answer) : answer_(std::move(answer)) {}
    void invoke(const QString& method, const QVariant&, ReplyCallback reply) override {
        methods << method;
        reply(answer_);
    }
    QStringList methods;

private:
    MethodReply answer_;
};

TEST(AppMainWindow, ForwardsToTheShellCallbacks) {
    QStringList calls;
    bool visible = false;
    _AppMainWindow port([&] { calls << "show"; return completedFuture([] {}); },
                        [&] { calls << "bounds"; return completedFuture([] { return QRect(10, 20, 300, 400); }); },
                        [&] { calls << "title"; return QStringLiteral("Varn"); }, [&] { return visible; },
                        [] { return completedFuture([] { return true; }); });
    port.show().waitForFinished();
    EXPECT_EQ(port.mainBounds().result(), QRect(10, 20, 300, 400));
    EXPECT_EQ(port.mainTitle(), "Varn");
    EXPECT_FALSE(port.isVisible().result());
    visible = true;
    EXPECT_TRUE(port.isVisible().result());
    EXPECT_TRUE(port.isFocused().result());
    EXPECT_EQ(calls, (QStringList{"show", "bounds", "title"}));
}

TEST(AppMainWindow, FocusIsTheHostsAnswerAndItsFailuresReachTheCaller) {
    struct Row {
        const char* name;
        MethodReply reply;
        std::optional<bool> focused;  // none: the answer fails
    };
    const std::vector<Row> rows{
        {"focused", MethodReply::of(true), true},
        {"not focused", MethodReply::of(false), false},
        {"host error", MethodReply::platformError("X", "no window manager"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostChannels channels;
        auto handler = std::make_shared<FocusAnswer>(row.reply);
        channels.setMethodHandler(channel_names::kItsmHost, handler);
        setHostChannels(&channels);
        const QFuture<bool> answer = hostWindowFocused();
        ASSERT_TRUE(answer.isFinished());
        if (row.focused) {
            EXPECT_EQ(answer.result(), *row.focused);
        } else {
            EXPECT_THROW(QFuture<bool>(answer).waitForFinished(), AppError);
        }
        EXPECT_EQ(handler->methods, QStringList{"isAppFocused"});
        setHostChannels(nullptr);
    }
    HostChannels empty;
    setHostChannels(&empty);
    EXPECT_THROW(hostWindowFocused().waitForFinished(), AppError);  // no native side
    setHostChannels(nullptr);
}

}  // namespace
