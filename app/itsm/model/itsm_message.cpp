/*
 * Maps a campaign type to its primary action and that action to its label, and works out how many
 * snoozes a message has left from its rendering and its own count.
 */
#include "app/itsm/model/itsm_message.h"

#include <algorithm>

PrimaryAction primaryActionOf(CampaignType type) {
    switch (type) {
        case CampaignType::notice: return PrimaryAction::acknowledge;
        case CampaignType::poll: return PrimaryAction::submit;
        case CampaignType::link: return PrimaryAction::open;
        case CampaignType::quiz: return PrimaryAction::start;
    }
    return PrimaryAction::acknowledge;
}

QString defaultLabel(PrimaryAction action) {
    switch (action) {
        case PrimaryAction::acknowledge: return QStringLiteral("Acknowledge");
        case PrimaryAction::submit: return QStringLiteral("Submit");
        case PrimaryAction::open: return QStringLiteral("Open");
        case PrimaryAction::start: return QStringLiteral("Start");
    }
    return {};
}

std::int64_t ItsmMessage::snoozesRemaining() const {
    if (!rendering.snooze.enabled) return 0;
    if (rendering.sticky && rendering.type != CampaignType::quiz) return 0;
    // The floor at 0 covers a count already past the limit: with `maxCount` 3 and `snoozeCount` 5
    // the result is 0, not -2.
    return std::max<std::int64_t>(0, rendering.snooze.maxCount - snoozeCount);
}
