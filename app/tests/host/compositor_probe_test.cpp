// The host window, and the card window made of it, are translucent only where a compositor runs:
// checked against a private X server, with and without a client owning the compositor selection.
#include <gtest/gtest.h>

#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

#include "app/host/compositor_probe.h"
#include "app/host/host_window.h"
#include "app/host/widget_window_channel.h"

namespace {

// Stands in for a compositor: a client that owns "_NET_WM_CM_S0" while it is connected.
class CompositorStandIn {
public:
    CompositorStandIn() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "_NET_WM_CM_S0";
        auto* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        xcb_set_selection_owner(connection_, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // a round trip
    }
    ~CompositorStandIn() { xcb_disconnect(connection_); }
    CompositorStandIn(const CompositorStandIn&) = delete;
    CompositorStandIn& operator=(const CompositorStandIn&) = delete;

private:
    xcb_connection_t* connection_;
};

bool hostWindowIsTranslucent() {
    HostWindow window;
    return window.widget()->testAttribute(Qt::WA_TranslucentBackground);
}

TEST(CompositorProbe, WithoutACompositorTheWindowStaysOpaque) {
    EXPECT_FALSE(windowSystemComposites());
    EXPECT_FALSE(hostWindowIsTranslucent());
}

TEST(CompositorProbe, WhileACompositorOwnsItsSelectionTheWindowIsTranslucent) {
    {
        CompositorStandIn compositor;
        EXPECT_TRUE(windowSystemComposites());
        EXPECT_TRUE(hostWindowIsTranslucent());
    }
    // The selection goes with its owner's connection.
    EXPECT_FALSE(windowSystemComposites());
}

// A card asks for a see-through window; without a compositor the X server would show its
// transparent pixels as black, so it gets an opaque one.
bool cardWindowIsTranslucent() {
    HostWindow window;
    WidgetWindowChannel channel([&window] { return window.widget(); });
    channel.invoke(QStringLiteral("enterWidget"), QVariantMap{{"cardWidth", 380.0}, {"height", 200.0}, {"transparent", true}},
                   [](const MethodReply&) {});
    const bool translucent = window.widget()->testAttribute(Qt::WA_TranslucentBackground);
    channel.invoke(QStringLiteral("enterMain"), QVariantMap{}, [](const MethodReply&) {});
    return translucent;
}

TEST(CompositorProbe, ACardWindowIsSeeThroughOnlyWhileACompositorRuns) {
    EXPECT_FALSE(cardWindowIsTranslucent());
    CompositorStandIn compositor;
    EXPECT_TRUE(cardWindowIsTranslucent());
}

}  // namespace
