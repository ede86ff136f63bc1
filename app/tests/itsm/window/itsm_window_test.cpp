// The app's end of the card-window channel against a scripted native side.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>

#include "app/itsm/window/itsm_window.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_error.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// One recorded call. An invalid args value means the method was sent without arguments, which the
// tests tell apart from an empty map.
struct Call {
    QString method;
    QVariant args;
};

// Answers each method with its scripted reply (an empty value by default) and records the calls.
class ScriptedWindow : public MethodHandler {
public:
    // Replies before returning, so a future from ItsmWindow can already be finished when the call
    // comes back. The tests run no event loop and depend on this.
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
        calls.push_back({method, args});
        const auto found = replies.find(method);
        reply(found != replies.end() ? found->second : MethodReply::of(QVariant()));
    }
    std::vector<Call> calls;
    std::map<QString, MethodReply> replies;
};

template <class T>
T resultOf(const QFuture<T>& future) {
    // A future that is still pending is reported here first, since result() would then block. For
    // a failed future result() rethrows the stored exception.
    EXPECT_TRUE(future.isFinished());
    return future.result();
}

class ItsmWindowTest : public ::testing::Test {
protected:
    ItsmWindowTest() {
        // The members, window among them, are constructed before this body runs. The window is
        // given only a channel name and can come by these channels no earlier than now.
        setHostChannels(&channels);
        channels.setMethodHandler(channel_names::kWidgetWindow, host);
        // An empty map is enough of an answer to info for detect() to report a card window.
        host->replies["info"] = MethodReply::of(QVariantMap());
    }
    // This body runs before the members are destroyed, so the global pointer is cleared while
    // channels still exists and is never left dangling.
    ~ItsmWindowTest() override { setHostChannels(nullptr); }

    // Brings the window into the state most calls need and then drops the recorded info call, so
    // that a test counts only the calls it makes itself.
    ItsmWindow& detected() {
        EXPECT_TRUE(resultOf(window.detect()));
        host->calls.clear();
        return window;
    }
    Call only() {
        EXPECT_EQ(host->calls.size(), 1u);
        // With nothing recorded it hands back an empty Call, because front() on an empty vector is
        // undefined. The test then fails on the comparison and does not crash.
        return host->calls.empty() ? Call{} : host->calls.front();
    }

    HostChannels channels;
    std::shared_ptr<ScriptedWindow> host = std::make_shared<ScriptedWindow>();
    ItsmWindow window{channel_names::kWidgetWindow};
};

TEST_F(ItsmWindowTest, DetectAsksInfoOnceAndInstallsTheInboundHandler) {
    // available() has three states: empty before the first detect(), then true or false. Empty
    // means not asked yet, not absent.
    EXPECT_FALSE(window.available().has_value());
    EXPECT_TRUE(resultOf(window.detect()));
    EXPECT_EQ(window.available(), std::optional<bool>(true));
    EXPECT_TRUE(resultOf(window.detect()));
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].method, QStringLiteral("info"));
    EXPECT_FALSE(host->calls[0].args.isValid());
    // No onHotkey callback is set here, and the call still counts as handled. The return value
    // tells that an inbound handler is installed, not that somebody listened.
    EXPECT_TRUE(channels.callInbound(channel_names::kWidgetWindow, "onHotkey", {}));
}

TEST_F(ItsmWindowTest, AMissingHandlerOrAPlatformErrorMeansNoCardWindowForGood) {
    channels.setMethodHandler(channel_names::kWidgetWindow, nullptr);
    EXPECT_FALSE(resultOf(window.detect()));
    EXPECT_EQ(window.available(), std::optional<bool>(false));
    // The host is put back to show that the first answer stands. A second question would appear in
    // the host's calls, which stay empty.
    channels.setMethodHandler(channel_names::kWidgetWindow, host);
    EXPECT_FALSE(resultOf(window.detect()));  // remembered: not asked again
    EXPECT_TRUE(host->calls.empty());

    // A fresh object is needed, since the first one has already settled on false and would not
    // ask.
    ItsmWindow other(channel_names::kWidgetWindow);
    host->replies["info"] = MethodReply::platformError("unavailable", "no card window here");
    EXPECT_FALSE(resultOf(other.detect()));
    EXPECT_EQ(other.available(), std::optional<bool>(false));
    // Neither failed detection may leave an inbound handler behind, so a call from the host finds
    // nobody.
    EXPECT_FALSE(channels.callInbound(channel_names::kWidgetWindow, "onHotkey", {}));
}

TEST_F(ItsmWindowTest, WithoutACardWindowEveryCallAnswersEmptyWithoutCalling) {
    // detect() was never run here, so available() is still empty and not false. The calls treat
    // both alike and send nothing.
    EXPECT_TRUE(resultOf(window.configure(ScreenCorner::bottomRight, {{11, 79, false}})).isEmpty());
    EXPECT_TRUE(resultOf(window.enterWidget(200)).isEmpty());
    EXPECT_TRUE(resultOf(window.setWidgetHeight(300)).isEmpty());
    EXPECT_TRUE(resultOf(window.enterMain(true, QRect(0, 0, 10, 10), QStringLiteral("Varn"))).isEmpty());
    EXPECT_TRUE(resultOf(window.hide()).isEmpty());
    EXPECT_FALSE(resultOf(window.focusWidget()));
    // Without a card window there is nothing to push, and that counts as success. It differs from
    // a present window lacking the method, which answers false and gives a reason.
    EXPECT_TRUE(resultOf(window.pushOverGame(std::make_shared<QString>())));
    EXPECT_EQ(window.lastGamePush(), ItsmGamePush::none);
    EXPECT_TRUE(host->calls.empty());
}

// One call and the exact message it must produce. The call takes the window as a parameter so that
// the table can be written before the window is detected.
struct ArgumentRow {
    const char* name;
    std::function<void(ItsmWindow&)> call;
    QString method;
    QVariant args;
};

TEST_F(ItsmWindowTest, EveryCallSendsExactlyItsArguments) {
    const QVariantMap o11{{"modifiers", 11}, {"vk", 79}, {"skipIfLayoutTypesIt", false}};
    const QVariantMap o15{{"modifiers", 15}, {"vk", 79}, {"skipIfLayoutTypesIt", false}};
    // A hotkey whose vk is 0 is dropped: of the three keys in the first row, 11 and 15 remain. In
    // the second row none is left, so the list is empty and hotkeyEnabled turns false. A missing
    // corner, bounds or title leaves its key out of the map, while logPath is sent as an explicit
    // null.
    const std::vector<ArgumentRow> rows = {
        {"configure with a corner",
         [](ItsmWindow& w) { w.configure(ScreenCorner::bottomRight, {{11, 79, false}, {8, 0, true}, {15, 79, false}}); },
         "configure",
         QVariantMap{{"logPath", QVariant::fromValue(nullptr)}, {"edgeGap", 12.0}, {"maxHeightRatio", 0.7}, {"hotkeyEnabled", true},
                     {"hotkeys", QVariantList{o11, o15}}, {"corner", "bottomRight"}}},
        {"configure with no key left, no corner",
         [](ItsmWindow& w) { w.configure(std::nullopt, {{11, 0, false}}); },
         "configure",
         QVariantMap{{"logPath", QVariant::fromValue(nullptr)}, {"edgeGap", 12.0}, {"maxHeightRatio", 0.7}, {"hotkeyEnabled", false},
                     {"hotkeys", QVariantList{}}}},
        {"enterWidget", [](ItsmWindow& w) { w.enterWidget(200); }, "enterWidget",
         QVariantMap{{"cardWidth", 380.0}, {"height", 200.0}, {"transparent", true}, {"title", "Varn · Message"}}},
        {"setWidgetHeight", [](ItsmWindow& w) { w.setWidgetHeight(300); }, "setWidgetHeight", QVariantMap{{"height", 300.0}}},
        {"enterMain with bounds and title",
         [](ItsmWindow& w) { w.enterMain(true, QRect(10, 20, 880, 600), QStringLiteral("Varn")); },
         "enterMain",
         QVariantMap{{"activate", true}, {"title", "Varn"}, {"x", 10.0}, {"y", 20.0}, {"width", 880.0}, {"height", 600.0}}},
        {"enterMain bare", [](ItsmWindow& w) { w.enterMain(false, std::nullopt, std::nullopt); }, "enterMain",
         QVariantMap{{"activate", false}}},
        {"hide", [](ItsmWindow& w) { w.hide(); }, "hide", QVariant()},
        {"focusWidget", [](ItsmWindow& w) { w.focusWidget(); }, "focusWidget", QVariant()},
        {"pushOverGame", [](ItsmWindow& w) { w.pushOverGame(nullptr); }, "pushOverGame", QVariant()},
    };
    detected();
    for (const ArgumentRow& row : rows) {
        SCOPED_TRACE(row.name);
        host->calls.clear();
        // The returned future is ignored: the message has to go out during the call itself, as
        // only() looks for it right afterwards.
        row.call(window);
        const Call call = only();
        EXPECT_EQ(call.method, row.method);
        // The whole map is compared, so an extra key fails just as a missing one does.
        EXPECT_EQ(call.args, row.args);
        // The table's types: doubles for sizes, ints for keys.
        const QVariantMap args = call.args.toMap();
        // QVariant compares numbers by value, so an int 200 would equal the expected 200.0 above.
        // The type has to be checked separately, and a host reading a double would notice the
        // difference. Rows without arguments give an empty map and skip both loops.
        for (const char* key : {"edgeGap", "maxHeightRatio", "cardWidth", "height", "x", "width"})
            if (args.contains(key)) {
                EXPECT_EQ(args.value(key).typeId(), QMetaType::Double) << key;
            }
        for (const QVariant& hotkey : args.value("hotkeys").toList()) {
            EXPECT_EQ(hotkey.toMap().value("modifiers").typeId(), QMetaType::Int);
            EXPECT_EQ(hotkey.toMap().value("vk").typeId(), QMetaType::Int);
        }
    }
}

TEST_F(ItsmWindowTest, AnswersAreStringKeyedCopiesAndAListIsAnEmptyMap) {
    detected();
    host->replies["configure"] = MethodReply::of(QVariantMap{{"hotkeyStatus", "unavailable"}});
    EXPECT_EQ(resultOf(window.configure(std::nullopt, {})), (QVariantMap{{"hotkeyStatus", "unavailable"}}));
    // A hash is a different QVariant type from a map, yet its entries must arrive. Only answers
    // with string keys are carried over; the list and the missing value below become an empty map
    // and not an error.
    host->replies["configure"] = MethodReply::of(QVariantHash{{"maxCardHeight", 600.0}});
    EXPECT_EQ(resultOf(window.configure(std::nullopt, {})), (QVariantMap{{"maxCardHeight", 600.0}}));
    host->replies["configure"] = MethodReply::of(QVariantList{1, 2});
    EXPECT_TRUE(resultOf(window.configure(std::nullopt, {})).isEmpty());
    host->replies["configure"] = MethodReply::of(QVariant());
    EXPECT_TRUE(resultOf(window.configure(std::nullopt, {})).isEmpty());
}

TEST_F(ItsmWindowTest, AFailingCallReachesTheCaller) {
    detected();
    host->replies["enterWidget"] = MethodReply::platformError("gone", "the window went away");
    // The call itself does not throw. The failure is stored in the future and comes out when the
    // caller waits for it or takes the result.
    QFuture<QVariantMap> answer = window.enterWidget(200);
    ASSERT_TRUE(answer.isFinished());
    try {
        // waitForFinished() rethrows the stored exception, so FAIL() is reached only if the error
        // was lost on the way.
        answer.waitForFinished();
        answer.result();
        FAIL() << "the failure was swallowed";
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), AppErrorKind::PlatformChannel);
    }
}

TEST_F(ItsmWindowTest, FocusWidgetTakesABoolAndFailsOnAnythingElse) {
    detected();
    host->replies["focusWidget"] = MethodReply::of(true);
    EXPECT_TRUE(resultOf(window.focusWidget()));
    host->replies["focusWidget"] = MethodReply::of(false);
    EXPECT_FALSE(resultOf(window.focusWidget()));
    host->replies["focusWidget"] = MethodReply::of(QVariant());
    EXPECT_FALSE(resultOf(window.focusWidget()));  // a missing answer counts as false
    host->replies["focusWidget"] = MethodReply::of(QStringLiteral("yes"));
    // The text yes is not converted to true. An answer of the wrong type is an error, whereas the
    // missing answer above merely counts as false.
    EXPECT_THROW(window.focusWidget().waitForFinished(), AppError);
}

struct PushRow {
    const char* name;
    QVariant answer;
    ItsmGamePush push;
};

TEST_F(ItsmWindowTest, PushOverGameMapsTheAnswerToTheLastPush) {
    // The rows fix the order of the decision. If tried is exactly true, allowed decides between
    // allowed and refused; otherwise exclusive and inFront must both be true for inFront, and
    // everything else is none. In the row where tried is 1, the number does not count as true, so
    // the second test applies and gives inFront.
    const std::vector<PushRow> rows = {
        {"allowed", QVariantMap{{"tried", true}, {"allowed", true}}, ItsmGamePush::allowed},
        {"refused", QVariantMap{{"tried", true}, {"allowed", false}}, ItsmGamePush::refused},
        {"refused, allowed not a bool", QVariantMap{{"tried", true}, {"allowed", "true"}}, ItsmGamePush::refused},
        {"in front", QVariantMap{{"tried", false}, {"exclusive", true}, {"inFront", true}}, ItsmGamePush::inFront},
        {"tried not a bool", QVariantMap{{"tried", 1}, {"exclusive", true}, {"inFront", true}}, ItsmGamePush::inFront},
        {"exclusive, behind", QVariantMap{{"exclusive", true}, {"inFront", false}}, ItsmGamePush::none},
        {"nothing", QVariantMap{{"tried", false}}, ItsmGamePush::none},
        {"a list", QVariantList{true}, ItsmGamePush::none},
    };
    detected();
    for (const PushRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a successful push, so lastGamePush() is allowed beforehand. A row
        // expecting refused, inFront or none would fail if the old value were kept.
        host->replies["pushOverGame"] = MethodReply::of(QVariantMap{{"tried", true}, {"allowed", true}});
        window.pushOverGame(nullptr);
        host->replies["pushOverGame"] = MethodReply::of(row.answer);
        auto reason = std::make_shared<QString>();
        // The future is true even for a refused push: it tells that the host answered, while the
        // outcome is read from lastGamePush(). The reason stays empty for the same cause.
        EXPECT_TRUE(resultOf(window.pushOverGame(reason)));
        EXPECT_EQ(window.lastGamePush(), row.push);
        EXPECT_TRUE(reason->isEmpty());
    }
}

TEST_F(ItsmWindowTest, PushOverGameWithoutTheMethodAnswersFalseWithTheReason) {
    detected();
    host->replies["pushOverGame"] = MethodReply::notImplemented();
    auto reason = std::make_shared<QString>();
    // Here the host gave no usable answer, so the future is false and the reason is filled in.
    EXPECT_FALSE(resultOf(window.pushOverGame(reason)));
    EXPECT_FALSE(reason->isEmpty());
    EXPECT_EQ(window.lastGamePush(), ItsmGamePush::none);
    host->replies["pushOverGame"] = MethodReply::platformError("denied", "no foreground rights");
    EXPECT_FALSE(resultOf(window.pushOverGame(reason)));
    // The same string is passed a second time, so it must now carry the host's message and not
    // just the text left from the call before.
    EXPECT_TRUE(reason->contains("no foreground rights")) << reason->toStdString();
}

TEST_F(ItsmWindowTest, TheHostsCallsReachTheCallbacksAndOthersPassOn) {
    QStringList earlier;
    // This handler has to be in place before detect(), which installs its own on the same channel
    // and keeps the one it finds for methods it does not know.
    channels.setInboundHandler(channel_names::kWidgetWindow, [&](const QString& method, const QVariant&) { earlier << method; });
    detected();
    std::vector<std::pair<bool, QString>> focus;
    QVariantMap reanchored;
    int hotkeys = 0;
    // The callbacks are set after detect(), so they are looked up when a call arrives and may be
    // assigned or changed at any later time.
    window.onWidgetFocus = [&](bool focused, const QString& why) { focus.emplace_back(focused, why); };
    window.onReanchored = [&](const QVariantMap& info) { reanchored = info; };
    window.onHotkey = [&] { ++hotkeys; };

    const auto call = [this](const char* method, const QVariant& args = {}) {
        channels.callInbound(channel_names::kWidgetWindow, QString::fromLatin1(method), args);
    };
    call("onWidgetFocus", QVariantMap{{"focused", true}, {"why", "click"}});
    call("onWidgetFocus", QVariantMap{{"focused", "true"}, {"why", "activate"}});
    call("onReanchored", QVariantMap{{"maxCardHeight", 500.0}});
    call("onHotkey");
    call("shellBounds");
    ASSERT_EQ(focus.size(), 2u);
    EXPECT_EQ(focus[0], std::make_pair(true, QStringLiteral("click")));
    EXPECT_EQ(focus[1], std::make_pair(false, QStringLiteral("activate")));  // only exactly true counts
    EXPECT_EQ(reanchored, (QVariantMap{{"maxCardHeight", 500.0}}));
    EXPECT_EQ(hotkeys, 1);
    // Only the unknown method is passed on. The four known calls before it were consumed by the
    // window, or their names would be in this list too.
    EXPECT_EQ(earlier, QStringList({"shellBounds"}));
}

}  // namespace
