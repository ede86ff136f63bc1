#pragma once
// A campaign as an inbox row: its texts, its sender, its progress as the snooze makes it now,
// and the short summary under its title.

#include <QDateTime>
#include <QString>

#include <optional>

#include "app/itsm/model/itsm_message.h"
#include "app/itsm/model/render_spec.h"
#include "app/shell/model/inbox.h"

class ItsmInboxAdapter {
public:
    // `status` when given, else the type's word; the progress follows the snooze at `now`.
    static InboxItem fromItsmMessage(const ItsmMessage& message, const std::optional<QString>& status, const QDateTime& now,
                                     CampaignProgress progress, bool unread);
    // "", "<n> questions", "<n> questions · <m> min" or a link's host.
    static QString summaryFor(const RenderSpec& rendering);
};
