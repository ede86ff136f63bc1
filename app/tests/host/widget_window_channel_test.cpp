// The host's card window on its one window, under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "app/host/host_window.h"
#include "app/host/widget_window_channel.h"
#include "app/itsm/window/itsm_hotkey.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

namespace {

class WidgetWindowChannelTest : public ::testing::Test {
protected:
    WidgetWindowChannelTest() {
        setHostChannels(&channels);
        channels.setInboundHandler(channel_names::kWidgetWindow,
                                   [this](const QString& method, const QVariant& args) { inbound.emplace_back(method, args.toMap()); });
    }
    ~WidgetWindowChannelTest() override { setHostChannels(nullptr); }

    MethodReply call(const char* method, const QVariant& args = {}) {
        std::optional<MethodReply> answer;
        channel.invoke(QString::fromLatin1(method), args, [&](MethodReply reply) { answer = std::move(reply); });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(MethodReply::notImplemented());
    }
    static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    QWidget& widget() { return *host.widget(); }
    void enterCard(double height, const char* corner = "bottomRight") {
        call("configure", QVariantMap{{"corner", corner}, {"edgeGap", 12.0}, {"maxHeightRatio", 0.7}});
        call("enterWidget", QVariantMap{{"cardWidth", 380.0}, {"height", height}, {"transparent", true}, {"title", "Varn · Message"}});
    }

    HostChannels channels;
    std::vector<std::pair<QString, QVariantMap>> inbound;
    HostWindow host;
    WidgetWindowChannel channel{[this] { return host.widget(); }};
};

TEST_F(WidgetWindowChannelTest, InfoAnswersAnEmptyMapAndConfigureTheInformation) {
    const MethodReply info = call("info");
    EXPECT_EQ(info.kind, MethodReply::Kind::Value);
    EXPECT_EQ(info.value.toMap(), QVariantMap());

    const MethodReply configured = call("configure", QVariantMap{{"corner", "bottomRight"}, {"edgeGap", 12.0}, {"maxHeightRatio", 0.7}});
    const QVariantMap map = configured.value.toMap();
    EXPECT_EQ(map.value("cardInsets"), QVariant(QVariantList{12.0, 12.0, 12.0, 12.0}));
    EXPECT_EQ(map.value("maxCardHeight").toDouble(), std::floor(area().height() * 0.7));
    const ItsmHotkeyStatus status = ItsmHotkeyStatus::fromInfo(map);
    EXPECT_TRUE(status.isUnavailable());
    EXPECT_FALSE(status.hotkey.has_value());
    EXPECT_EQ(map.value("hotkeyRegistered"), QVariant(false));
}

TEST_F(WidgetWindowChannelTest, RenderInfoAndTheGamePushKeepTheirAnswers) {
    const MethodReply render = call("glassMorph", QVariantMap{{"phase", "renderInfo"}});
    EXPECT_EQ(render.value.toMap().value("software"), QVariant(true));  // the offscreen platform
    EXPECT_EQ(call("pushOverGame").value.toMap(), (QVariantMap{{"tried", false}}));
    EXPECT_EQ(call("somethingElse").kind, MethodReply::Kind::NotImplemented);
}

TEST_F(WidgetWindowChannelTest, EnterWidgetMakesAFramelessCardWindowAtTheBottomRightCorner) {
    enterCard(200);
    QWidget& window = widget();
    EXPECT_TRUE(window.isVisible());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    // The offscreen platform composites nothing: the card asks for see-through, the window stays opaque.
    EXPECT_FALSE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Varn · Message"));
    EXPECT_EQ(window.size(), QSize(404, 224));
    const QRect geometry = window.geometry();
    EXPECT_EQ(geometry.x() + geometry.width(), area().x() + area().width() - 12);
    EXPECT_EQ(geometry.y() + geometry.height(), area().y() + area().height() - 12);

    call("setWidgetHeight", QVariantMap{{"height", 300.0}});
    EXPECT_EQ(window.size(), QSize(404, 324));
    EXPECT_EQ(window.geometry().x() + window.geometry().width(), area().x() + area().width() - 12);
    EXPECT_EQ(window.geometry().y() + window.geometry().height(), area().y() + area().height() - 12);
}

TEST_F(WidgetWindowChannelTest, TheTopRightCornerKeepsItsTop) {
    enterCard(200, "topRight");
    EXPECT_EQ(widget().geometry().y(), area().y() + 12);
    call("setWidgetHeight", QVariantMap{{"height", 320.0}});
    EXPECT_EQ(widget().geometry().y(), area().y() + 12);
    EXPECT_EQ(widget().height(), 344);
}

TEST_F(WidgetWindowChannelTest, EnterMainRestoresTheNormalWindowWithTheGivenBoundsAndTitle) {
    const Qt::WindowFlags normal = widget().windowFlags();
    enterCard(200);
    call("enterMain", QVariantMap{{"activate", true}, {"title", "Varn"}, {"x", 100.0}, {"y", 80.0}, {"width", 880.0}, {"height", 600.0}});
    QWidget& window = widget();
    EXPECT_EQ(window.windowFlags(), normal);
    EXPECT_FALSE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Varn"));
    EXPECT_EQ(window.geometry(), QRect(100, 80, 880, 600));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(channel.inCardMode());

    call("hide");
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WidgetWindowChannelTest, AMousePressIntoTheCardWindowReportsFocusByClick) {
    enterCard(200);
    QWidget other;
    other.resize(200, 100);
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    inbound.clear();

    QTest::mousePress(&widget(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QTest::mouseRelease(&widget(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    const auto focusedByClick = [this] {
        for (const auto& [method, args] : inbound)
            if (method == u"onWidgetFocus" && args.value("focused") == QVariant(true) && args.value("why") == QVariant("click")) return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(focusedByClick));

}

// Activation without a press, and deactivation, as the window system reports them.
TEST_F(WidgetWindowChannelTest, GainingAndLosingFocusOtherwiseIsReportedToo) {
    enterCard(200);
    turnLoopFor(std::chrono::milliseconds(100));  // whatever showing the window brought
    inbound.clear();
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&widget(), &activate);
    EXPECT_TRUE(waitUntil([this] { return !inbound.empty(); }));
    ASSERT_EQ(inbound.size(), 1u);
    EXPECT_EQ(inbound.back().second, (QVariantMap{{"focused", true}, {"why", "activate"}}));
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&widget(), &deactivate);
    ASSERT_EQ(inbound.size(), 2u);
    EXPECT_EQ(inbound.back().second, (QVariantMap{{"focused", false}, {"why", "deactivate"}}));
    // Back in the main window nothing is reported.
    call("enterMain", QVariantMap{{"activate", false}});
    QApplication::sendEvent(&widget(), &deactivate);
    EXPECT_EQ(inbound.size(), 2u);
}

TEST_F(WidgetWindowChannelTest, FocusWidgetAnswersWhetherTheCardWindowGotFocus) {
    enterCard(200);
    const MethodReply focused = call("focusWidget");
    EXPECT_EQ(focused.kind, MethodReply::Kind::Value);
    EXPECT_EQ(focused.value.typeId(), QMetaType::Bool);
    EXPECT_EQ(focused.value.toBool(), widget().isActiveWindow());
}

TEST_F(WidgetWindowChannelTest, WithoutAWindowTheWindowCallsFail) {
    WidgetWindowChannel windowless([] { return nullptr; });
    std::optional<MethodReply> answer;
    windowless.invoke("enterWidget", QVariantMap{{"cardWidth", 380.0}, {"height", 200.0}}, [&](MethodReply reply) { answer = reply; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, MethodReply::Kind::PlatformError);
}

}  // namespace
