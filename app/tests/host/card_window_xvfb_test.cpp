// The host's card window on a real X server: a private Xvfb, the xcb platform, the real host
// window and card-window channel driven by the real window-mode controller and card host. The
// X server's own answer for the window's place and size is checked, and a picture of it is saved
// (transparency shows black here: Xvfb has no compositor).
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

#include "app/host/host_window.h"
#include "app/host/widget_window_channel.h"
#include "app/itsm/window/card_host.h"
#include "app/itsm/window/window_switch.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tests/itsm/window/window_rig.h"

namespace {

// The window's place and size as the X server has them (root coordinates), once it is mapped.
std::optional<QRect> serverGeometry(WId window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::optional<QRect> answer;
    const auto id = static_cast<xcb_window_t>(window);
    if (auto* attributes = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr)) {
        const bool mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
        if (mapped && geometry != nullptr) {
            auto* root = xcb_translate_coordinates_reply(
                connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr);
            if (root != nullptr) answer = QRect(root->dst_x, root->dst_y, geometry->width, geometry->height);
            std::free(root);
        }
        std::free(geometry);
    }
    xcb_disconnect(connection);
    return answer;
}

TEST(CardWindowOnX, ADueNoticeShowsInTheCardWindowAtTheBottomRightCorner) {
    WindowRig w;
    HostWindow hostWindow;
    auto channel = std::make_shared<WidgetWindowChannel>([&hostWindow] { return hostWindow.widget(); });
    w.channels.setMethodHandler(channel_names::kWidgetWindow, channel);
    WindowModeController& controller = w.build(ScreenCorner::bottomRight);

    QWidget* window = hostWindow.widget();
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* windowSwitch = new ItsmWindowSwitch(&controller, new QWidget);
    layout->addWidget(windowSwitch);
    window->resize(720, 560);

    w.due(campaign_samples::rendering("n-1", "notice"));
    std::optional<QRect> placed;
    for (int turn = 0; turn < 400 && !(controller.cardShown() && (placed = serverGeometry(window->winId()))); ++turn) {
        w.settle();
        w.step(std::chrono::milliseconds(20));
        turnLoopFor(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(controller.cardShown());
    ASSERT_TRUE(channel->inCardMode());
    ASSERT_TRUE(placed.has_value());
    // Wait for the window manager-less server to settle the final move.
    ASSERT_TRUE(waitUntil([&] {
        placed = serverGeometry(window->winId());
        return placed && placed->width() == 404;
    }));

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const double height = controller._cardHeight();
    EXPECT_EQ(placed->width(), 380 + 2 * WidgetWindowChannel::kInset);
    EXPECT_EQ(placed->height(), static_cast<int>(height) + 2 * WidgetWindowChannel::kInset);
    EXPECT_EQ(placed->right(), area.right() - 12);
    EXPECT_EQ(placed->bottom(), area.bottom() - 12);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));

    // The picture once the card has entered.
    ASSERT_TRUE(waitUntil([&] { return controller.presence().phase() == ItsmPresencePhase::shown; }));
    turnLoopFor(std::chrono::milliseconds(100));
    const QString folder = qEnvironmentVariable("VARN_SCREENSHOT_DIR", QStringLiteral("."));
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grab().save(folder + QStringLiteral("/card-window-xvfb.png")));
}

}  // namespace
