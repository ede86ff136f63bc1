#pragma once
// The toast of a support-request update, and the ticket a clicked support toast opens.

#include <QString>

#include <optional>

#include "app/shell/app/shell_toasts.h"
#include "app/shell/data/support_notice.h"


struct SupportToast {
    ShellToast toast;

    static SupportToast of(const SupportNotice& notice);
    QFuture<bool> show(ShellToastPort& port) const { return port.show(toast); }

    // The ticket of "action=support&ticket=<id>": the id when it is 1 to 64 letters, digits or
    // "-", else the empty text; none for any other launch text.
    static std::optional<QString> ticketOf(const QString& launch);
};
