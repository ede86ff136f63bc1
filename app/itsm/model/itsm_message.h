#pragma once
// The immutable view of one campaign record that the shell and the cards draw: its validated
// rendering, its sender frame and its snooze state. The report and close-reason enumerations
// it travels with live beside the state document (itsm_state.h).

#include <QString>

#include <cstdint>
#include <optional>

#include "app/itsm/data/itsm_state.h"
#include "app/itsm/model/json_read.h"
#include "app/itsm/model/render_spec.h"
#include "app/itsm/model/trust_context.h"

// Where a campaign stands in the inbox.
enum class CampaignProgress { needsAction, snoozed, completed, expired };

// The primary action of each campaign type.
enum class PrimaryAction { acknowledge, submit, open, start };
PrimaryAction primaryActionOf(CampaignType type);
// "Acknowledge", "Submit", "Open", "Start".
QString defaultLabel(PrimaryAction action);

struct ItsmMessage {
    RenderSpec rendering;
    TrustContext trust;
    std::int64_t snoozeCount = 0;
    std::optional<jsonRead::Instant> snoozedUntil;

    bool isSnoozedAt(jsonRead::Instant at) const { return snoozedUntil && at < *snoozedUntil; }
    // None when snoozing is off, or for a sticky message that is not a quiz.
    std::int64_t snoozesRemaining() const;
    bool canSnooze() const { return snoozesRemaining() >= 1; }

    bool operator==(const ItsmMessage&) const = default;
};
