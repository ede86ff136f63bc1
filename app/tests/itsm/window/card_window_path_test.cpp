// The whole path on the offscreen platform: the real engine against the backend stand-in's
// campaign routes over TLS, the real controller and card host in the host's stand-in window with
// its real card-window channel. A due notice takes the window as the card window, "displayed"
// reaches the respond route once after the first paint, the acknowledge button sends one
// "acknowledged", and the card leaves, giving the window back to the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "CampaignBackend.h"
#include "app/host/host_window.h"
#include "app/host/widget_window_channel.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/ui/components/notice_card.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/window/card_host.h"
#include "app/itsm/window/window_switch.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tests/itsm/window/window_rig.h"

namespace {

int reportsOf(const zeph::testing::CampaignBackend& backend, const std::string& word) {
    int count = 0;
    for (const std::string& body : backend.respondBodies()) {
        const nlohmann::json call = nlohmann::json::parse(body);
        for (const nlohmann::json& item : call.at("items"))
            if (item.dump().find("\"" + word + "\"") != std::string::npos) ++count;
    }
    return count;
}

TEST(CardWindowPath, ANoticeTakesTheWindowIsReportedAcknowledgedAndGivesTheWindowBack) {
    zeph::testing::BackendStandIn standIn;
    zeph::testing::CampaignBackend backend(standIn);
    WindowRig w(&standIn);
    w.rig->signIn(std::pair{7LL, 12LL});
    w.main->visible = true;  // visible without focus: the card takes the window and gives it back
    HostWindow hostWindow;
    auto channel = std::make_shared<WidgetWindowChannel>([&hostWindow] { return hostWindow.widget(); });
    w.channels.setMethodHandler(channel_names::kWidgetWindow, channel);
    WindowModeController& controller = w.build(ScreenCorner::bottomRight);
    QWidget* window = hostWindow.widget();
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* windowSwitch = new ItsmWindowSwitch(&controller, new QWidget);
    layout->addWidget(windowSwitch);

    w.due(campaign_samples::rendering("n-1", "notice"));
    const auto turn = [&] {
        w.settle();
        w.step(std::chrono::milliseconds(20));
        if (window->isVisible()) window->repaint();
    };
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return controller.cardShown() && windowSwitch->cardHost() != nullptr &&
               windowSwitch->cardHost()->lastPaintedId() == std::optional<QString>("n-1");
    }));
    EXPECT_TRUE(channel->inCardMode());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window->width(), 404);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->geometry().right(), area.right() - 12);
    EXPECT_EQ(window->geometry().bottom(), area.bottom() - 12);

    ASSERT_TRUE(waitUntil([&] {
        turn();
        return reportsOf(backend, "displayed") >= 1;
    }));

    auto* notice = windowSwitch->cardHost()->card()->findChild<NoticeCard*>();
    if (notice == nullptr) notice = dynamic_cast<NoticeCard*>(windowSwitch->cardHost()->card()->card());
    ASSERT_NE(notice, nullptr);
    notice->acknowledgeButton()->activate();
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return reportsOf(backend, "acknowledged") >= 1 && !controller.cardShown() && controller.mode() == ItsmViewMode::main;
    }));
    turnLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(reportsOf(backend, "displayed"), 1);
    EXPECT_EQ(reportsOf(backend, "acknowledged"), 1);
    EXPECT_FALSE(channel->inCardMode());
    EXPECT_EQ(window->geometry(), w.main->bounds);
    EXPECT_EQ(window->windowTitle(), "Varn · Home");
}

}  // namespace
