#pragma once
// The shell coordinator's adapters to the rest of the app: the host (facts of the device and of
// secure access, log, clipboard, website, connect and the VPN's streams), the native toasts and
// the window's focus loss.

#include <QFuture>
#include <QString>

#include "app/itsm/itsm_warn.h"
#include "app/model/stream_group.h"
#include "app/service/vpn_service.h"
#include "app/itsm/window/overlay_toasts.h"
#include "app/service/stack_trace.h"
#include "app/shell/app/shell_app.h"
#include "app/shell/app/shell_toasts.h"

class GlobalData;
class VPNManager;

// The shell's view of the app over the secure-access manager, the tunnel service and the
// signed-in identity; the log, the clipboard, the message list and the toasts are the process's.
class _AppHost final : public ShellHost {
public:
    _AppHost(VPNManager& vpn, VpnService& tunnel, GlobalData& identity);

    // The device, the app, the signed-in identity and secure access now; the tunnel address is
    // the current allocation's, when there is one.
    ShellFacts readFacts() override;
    void log(const QString& line, bool warning) override;
    void copy(const QString& text) override;
    void clearServiceMessages() override;
    QFuture<bool> openWebsite(const QString& address) override;
    void userConnect() override;
    QString vpnStatus() override;
    void setToastActivation(std::function<void(const QString&)> listener) override;

private:
    VPNManager& vpn_;
    VpnService& tunnel_;
    GlobalData& identity_;
    std::optional<int> clickListener_;
    QObject context_;
    Broadcast<QString>::Subscription statusSubscription_;
    std::shared_ptr<StreamGroupLite<bool>> flags_;
    StreamGroupLite<bool>::Subscription flagsSubscription_;
    Broadcast<TrafficStats>::Subscription statsSubscription_;
};

// Shows the shell's toasts through the native toasts, field for field.
class _OverlayToastPort final : public ShellToastPort {
public:
    explicit _OverlayToastPort(OverlayToasts& toasts = OverlayToasts::instance()) : toasts_(toasts) {}

    QFuture<bool> show(const ShellToast& toast) override {
        return toasts_.show(toast.tag, toast.group, toast.header, toast.title, toast.body, toast.launch, toast.critical);
    }
    QFuture<bool> removeGroup(const QString& group) override { return toasts_.removeGroup(group); }

private:
    OverlayToasts& toasts_;
};

// Hands the platform window manager's focus loss of the shell window to the shell's window
// controller, which closes a flyout that lost the focus.
class _BlurListener {
public:
    explicit _BlurListener(ShellApp& app) : app_(app) {}

    void onWindowBlur() {
        try {
            app_.window().onBlur();
        } catch (...) {
            reportFailure(QStringLiteral("Shell: window blur not handled"), std::current_exception(), StackTrace::here());
        }
    }

private:
    ShellApp& app_;
};
