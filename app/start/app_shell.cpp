/*
 * Makes the process's one shell through an installed maker and wires window blurs and second
 * launches to it.
 */
#include "app/start/app_shell.h"

#include "app/native/app_window.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/start/rendering_probe.h"

#include <stdexcept>

namespace {

std::function<AppShell&()>& shellMaker() {
    static std::function<AppShell&()> maker;
    return maker;
}

}  // namespace

void setAppShellMaker(std::function<AppShell&()> maker) { shellMaker() = std::move(maker); }

AppShell& createAppShell() {
    static AppShell* made = nullptr;
    if (made != nullptr) return *made;
    noteRendering();
    if (!shellMaker()) throw std::logic_error("the shell coordinator is not installed");
    // Set before the wiring below, so a createAppShell call made from attachSurfaces gets this
    // shell rather than making another. A missing maker throws above and leaves it null, so a
    // later call can try again.
    made = &shellMaker()();
    appWindow().onBlur([] { made->windowBlurred(); });
    _raiseOnSecondLaunch(*made);
    made->attachSurfaces();
    return *made;
}

void _raiseOnSecondLaunch(AppShell& shell) {
    setInboundHandler(channel_names::kAppInstance, [&shell](const QString& method, const QVariant&) {
        if (method == u"secondLaunch") shell.showSecondLaunch();
    });
}
