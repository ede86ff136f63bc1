#pragma once
// The user-actions rig (real engine, store and outbox against the backend stand-in over TLS)
// with a window to show campaign views in, offscreen, on manual animation time and faked
// keyboard and appearance.

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/platform/keyboard_state.h"
#include "app/platform/macos/appearance.h"
#include "app/tests/itsm/user_actions_fixture.h"

namespace campaign_view {

using namespace user_actions;

inline Json linkTo(const std::string& id, const std::string& url) {
    Json made = rendering(id, "link");
    made["link"] = Json{{"url", url}};
    return made;
}

class CampaignViewTest : public UserActionsTest {
public:
    CampaignViewTest() {
        KeyboardState::install(&keyboard);
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
        rig->store.state().linkAllowList = std::vector<QString>{"docs.example.com"};
        window.resize(460, 900);
        layout = new QVBoxLayout(&window);
    }
    ~CampaignViewTest() override {
        for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
        ItsmAnimationClock::setManual(false);
        KeyboardState::install(nullptr);
        Appearance::install(nullptr);
    }

    // The card window's inputs for the engine's message of `id`.
    ItsmCampaignViewInputs inputsFor(const QString& id) {
        ItsmCampaignViewInputs in;
        in.message = *engine->message(id);
        in.maxHeight = 600;
        in.onOpenInbox = [this] { ++inboxOpened; };
        in.floating = true;
        return in;
    }
    template <typename W>
    W* show(W* widget) {
        layout->addWidget(widget, 0, Qt::AlignTop | Qt::AlignHCenter);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return widget;
    }
    ItsmCampaignView* view(const QString& id) { return show(new ItsmCampaignView(*engine, inputsFor(id))); }
    // One pass of the event loop (queued card updates, finished futures).
    void turn() {
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    }

    FakeKeyboardState keyboard;
    FakeAppearance appearance{AppearanceState{}};
    QWidget window;
    QVBoxLayout* layout = nullptr;
    int inboxOpened = 0;
};

}  // namespace campaign_view
