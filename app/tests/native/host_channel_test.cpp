// Method and event channels found by name in a registry that a test fills.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// Replies before invoke returns: the method "fails" gives a platform error, and any other name
// gets its own arguments back. The names are kept in order, so a test can tell which calls reached
// this handler.
class ScriptedMethods : public MethodHandler {
public:
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
        calls.push_back(method);
        if (method == QStringLiteral("fails")) {
            reply(MethodReply::platformError(QStringLiteral("E1"), QStringLiteral("broken")));
            return;
        }
        reply(MethodReply::of(args));
    }
    std::vector<QString> calls;
};

// Keeps the sink it is given so that a test can send events itself, and counts listens and cancels
// to show what reaches the native side.
class RecordingStream : public EventStreamHandler {
public:
    void onListen(const QVariant& args, EventSink events) override {
        (void)args;
        sink = std::move(events);
        ++listens;
    }
    void onCancel() override { ++cancels; }
    EventSink sink;
    int listens = 0;
    int cancels = 0;
};

// The registry is installed for one test at a time. Channels find their handlers through it by
// name, so a handler must be set before the call that needs it.
class HostChannelTest : public ::testing::Test {
protected:
    HostChannelTest() { setHostChannels(&channels); }
    ~HostChannelTest() override { setHostChannels(nullptr); }
    HostChannels channels;
};

TEST_F(HostChannelTest, AMethodCallReachesTheNativeSideOfItsChannelAndItsReplyComesBack) {
    auto methods = std::make_shared<ScriptedMethods>();
    channels.setMethodHandler(channel_names::kXpc, methods);
    std::vector<MethodReply> replies;
    const MethodChannel channel(channel_names::kXpc);
    channel.invoke(QStringLiteral("echo"), QVariant(7), [&](MethodReply reply) { replies.push_back(reply); });
    channel.invoke(QStringLiteral("fails"), {}, [&](MethodReply reply) { replies.push_back(reply); });
    // No handler was set under this name, so the call is answered with NotImplemented rather than
    // left without a reply, and it does not reach the scripted methods.
    MethodChannel(channel_names::kPermissions).invoke(QStringLiteral("echo"), {}, [&](MethodReply reply) {
        replies.push_back(reply);
    });

    // No event loop runs in between, so all three replies must have come during the calls. The
    // size is asserted first because the lines below index into the vector.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].kind, MethodReply::Kind::Value);
    EXPECT_EQ(replies[0].value, QVariant(7));
    EXPECT_EQ(replies[1].kind, MethodReply::Kind::PlatformError);
    EXPECT_EQ(replies[1].errorCode, QStringLiteral("E1"));
    EXPECT_EQ(replies[2].kind, MethodReply::Kind::NotImplemented);
    EXPECT_EQ(methods->calls, (std::vector<QString>{"echo", "fails"}));
}

TEST_F(HostChannelTest, EventsArriveWhileListenedAndNotAfterTheSubscriptionIsCancelled) {
    auto stream = std::make_shared<RecordingStream>();
    channels.setEventHandler(channel_names::kXpcNotifications, stream);
    std::vector<QVariant> events;
    auto subscription = EventChannel(channel_names::kXpcNotifications)
                            .listen(EventSink{[&](const QVariant& event) { events.push_back(event); }, {}, {}});
    // A copy of the sink stands for a native side that goes on sending after the cancel. The event
    // 1 is delivered; the event 2, sent through the same copy, must be dropped.
    EventSink kept = stream->sink;
    kept.success(QVariant(1));
    subscription->cancel();
    kept.success(QVariant(2));
    // Destroying a subscription cancels it too, so cancels staying at 1 shows that the explicit
    // cancel before it was remembered.
    subscription.reset();  // a second cancel does not reach the native side

    EXPECT_EQ(events, std::vector<QVariant>{QVariant(1)});
    EXPECT_EQ(stream->listens, 1);
    EXPECT_EQ(stream->cancels, 1);
}

TEST_F(HostChannelTest, ListeningWithoutANativeSideEndsTheStreamWithAnError) {
    QString code;
    bool ended = false;
    // The sink's callbacks are given in the order success, error, end. With no handler registered,
    // both the error and the end arrive, so a listener is not left waiting for a stream that
    // cannot start.
    auto subscription = EventChannel(channel_names::kXpcNotifications)
                            .listen(EventSink{{}, [&](const QString& c, const QString&) { code = c; }, [&] { ended = true; }});
    EXPECT_EQ(code, QStringLiteral("MissingPluginException"));
    EXPECT_TRUE(ended);
}

}  // namespace
