#pragma once
// The shell coordinator's adapters to the rest of the app: the native toasts.

#include <QFuture>
#include <QString>

#include "app/itsm/window/overlay_toasts.h"
#include "app/shell/app/shell_toasts.h"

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
