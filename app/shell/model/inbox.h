#pragma once
// The inbox's item: one row of the shell's inbox, mixing the IT team's campaigns, security
// events the agent reported and the agent's other notices. Immutable, compared by value.

#include <QDateTime>
#include <QString>

#include <optional>

#include "app/itsm/model/itsm_message.h"
#include "app/itsm/model/render_spec.h"

enum class InboxKind { campaign, security, system };

enum class SecurityEventKind { usbBlocked, deviceBlocked, uploadBlocked, appBlocked, threatStopped, protectionOff, other };

struct InboxItem {
    QString id;
    InboxKind kind = InboxKind::system;
    QString title;
    QString summary;
    QDateTime time;  // UTC
    bool unread = false;
    std::optional<QString> sender;
    std::optional<QString> body;
    std::optional<QString> campaignRef;
    std::optional<CampaignType> campaignType;
    std::optional<NoticeSeverity> severity;
    std::optional<CampaignProgress> progress;
    std::optional<QString> status;
    std::optional<QDateTime> snoozedUntil;
    std::optional<SecurityEventKind> eventKind;
    int repeatCount = 1;
    bool protectionNamed = true;

    bool operator==(const InboxItem&) const = default;
};
