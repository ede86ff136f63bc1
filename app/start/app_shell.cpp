#include "app/start/app_shell.h"

#include "app/native/app_window.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/start/rendering_probe.h"

PendingShell& createAppShell() {
    static PendingShell* made = nullptr;
    if (made != nullptr) return *made;
    noteRendering();
    static PendingShell shell;
    made = &shell;
    appWindow().onBlur([] { made->windowBlurred(); });
    _raiseOnSecondLaunch(shell);
    pendingSubsystems().attachShellSurfaces();
    return shell;
}

void _raiseOnSecondLaunch(PendingShell& shell) {
    setInboundHandler(channel_names::kAppInstance, [&shell](const QString& method, const QVariant&) {
        if (method == u"secondLaunch") shell.showSecondLaunch();
    });
}
