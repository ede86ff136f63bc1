#include "app/host/compositor_probe.h"

#include <QGuiApplication>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// On X11 a running compositor owns the selection "_NET_WM_CM_S<screen>".
bool x11CompositorRuns() {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> closer(connection, xcb_disconnect);
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    const std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr),
        std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;  // never interned: nobody ever owned it
    const std::unique_ptr<xcb_get_selection_owner_reply_t, void (*)(void*)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace

bool windowSystemComposites() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) return true;  // every Wayland compositor composites
    if (platform == QLatin1String("xcb")) return x11CompositorRuns();
    return false;  // offscreen and framebuffer platforms draw one opaque surface
}
